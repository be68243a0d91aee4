// The stack trace text of a recovery record and of the fatal start-up
// failure. A trace is captured cheaply as raw code addresses (a
// boost::stacktrace::stacktrace); it is turned into file, line and function
// only here, when the text is written, through the libbacktrace back end of
// Boost.Stacktrace.
//
// Each frame is written as
//   "<source file>:<line> (0x<code address in lower-case hex>)\n"
//   "\t<function>: <source line, trimmed>\n"
// The second line needs the source file: files are read whole, and the lines
// of the last file read are held for the frames that follow, so a trace
// reads each file once per run of frames in it. A file that cannot be read
// drops the second line of its frames and leaves the held lines as they were.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/stacktrace/stacktrace.hpp>

namespace frame {

// One frame of a trace as a reader sees it. A call that the compiler inlined
// counts as a frame of its own and shares the code address of the frame it
// was inlined into.
struct source_frame {
  std::uintptr_t address = 0;  // the return address of the call (the frame's code address)
  std::string file;            // as the debug information records it; empty when unknown
  int line = 0;                // 0 when unknown
  std::string function;        // short_function_name() of the frame; empty when unknown
};

// The frames of `trace`, innermost first. Functions are named by their
// linkage names; a function of internal linkage (an anonymous namespace)
// is named by the symbol table, except where it was inlined, where only its
// bare name is known. Thread-safe: calls are serialised
// on one libbacktrace state shared by the whole process. The first call in a
// process loads the debug information of the program and its libraries,
// which takes tens of milliseconds; later calls take microseconds per frame.
std::vector<source_frame> resolve_frames(const boost::stacktrace::stacktrace& trace);

// The text of `frames` in the two-line form above. A frame without a source
// file is written as "?:<line> (0x...)" with no second line; a frame without
// a function name shows "???" in its place, and a line number outside its
// file shows "???" in place of the source text. Thread-safe; reads files.
std::string format_frames(std::span<const source_frame> frames);

// The text of `trace` without the frames of the capture itself: leading
// frames of Boost.Stacktrace and leading frames whose function is one of
// `capture_functions` (names as short_function_name() gives them) are left
// out, so that the first frame is the code that asked for the capture.
std::string stack_trace_text(const boost::stacktrace::stacktrace& trace,
                             std::span<const std::string_view> capture_functions);

// The function name of a frame from the name the debug information gives,
// demangled: the parameter list and what follows it (qualifiers such as
// " const", GCC's " [clone .cold]") are dropped, so "app::getTasks(frame::context&)"
// reads "app::getTasks"; then everything up to and including the last "/"
// and everything up to and including the first "." are removed, and every
// "·" (U+00B7) becomes ".".
std::string short_function_name(std::string_view demangled);

}  // namespace frame
