// The two standard streams, written one whole line or record per write call
// so that output of concurrent requests never interleaves within a line.
// Write failures are ignored: nothing is retried or reported.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace frame {

// Writes `text` to standard output / standard error with a single write()
// (repeated only to finish a partial write).
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Names the program on the console: `tag` ("TALLY") heads its lines. Call
// once during start-up, before any other thread exists; read-only afterwards.
void set_console_tag(std::string_view tag);

// "[<tag>] ", the head of access-log lines and fatal messages.
const std::string& line_prefix();

// "[<tag>-debug] ", the head of every debug message.
const std::string& debug_prefix();

// In debug mode, writes the debug prefix, `text`, and a line feed unless
// `text` already ends with one, to standard output. Does nothing otherwise.
void debug_print(std::string_view text);

// Local date and time as "2006/01/02 - 15:04:05" (the access-log form) and
// "2006/01/02 15:04:05" (the form of the standard logger's prefix).
// Without an argument they read the clock. Safe from any thread; each thread
// formats the access-log form once per second and reuses that text.
std::string log_time_stamp(std::time_t when = std::time(nullptr));
std::string logger_time_stamp(std::time_t when = std::time(nullptr));

// `text` padded with blanks to `width` characters: on the left (right-aligned)
// or on the right (left-aligned). Widths count Unicode code points, each byte
// that is not part of valid UTF-8 as one; a longer text is never cut.
std::string align_right(std::string_view text, std::size_t width);
std::string align_left(std::string_view text, std::size_t width);

// Writes one line to standard error through the standard logger: the local
// date and time, a blank, then `text` and a line feed. All run modes.
void logger_print(std::string_view text);

}  // namespace frame
