#include "frame/console/stack_trace.h"

// libbacktrace, the back end that Boost.Stacktrace is built with here: the
// header ships with GCC, the functions come with Boost's stacktrace library.
#include <backtrace.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>

#include <boost/core/demangle.hpp>

namespace frame {
namespace {

// --- Resolving addresses -------------------------------------------------

// Boost.Stacktrace's own symbolisation keeps one libbacktrace state per
// thread. tally serves every connection on a thread of its own, so each
// connection's first record would load the debug information again (about
// 100 ms and 20 MB for this program) and leak that state when the thread
// ends. One state for the
// process, used under a lock, pays the load once.
std::mutex resolver_lock;

void ignore_backtrace_error(void*, const char*, int) {}

// Call with resolver_lock held. A state made without thread support is safe
// as long as one thread at a time uses it, which the lock ensures.
backtrace_state* shared_state() {
  static backtrace_state* const state =
      backtrace_create_state(nullptr, /*threaded=*/0, ignore_backtrace_error, nullptr);
  return state;
}

struct lookup {
  std::uintptr_t address;
  std::vector<source_frame>* frames;
  bool outer_name_mangled = false;  // the last frame added was named by its linkage name
};

bool is_mangled(const char* name) { return name[0] == '_' && name[1] == 'Z'; }

// libbacktrace reports the calls inlined at an address innermost first, then
// the function that holds the code; without debug information it reports
// once, with neither file nor function.
int add_location(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto& found = *static_cast<lookup*>(data);
  source_frame frame;
  frame.address = found.address;
  if (file) frame.file = file;
  frame.line = line;
  if (function) frame.function = short_function_name(boost::core::demangle(function));
  found.outer_name_mangled = function && is_mangled(function);
  found.frames->push_back(std::move(frame));
  return 0;
}

// The symbol table's name, for code without debug information, and for
// functions of internal linkage, whose debug information gives only the
// bare name ("handle" for "frame::(anonymous namespace)::handle").
void add_symbol_name(void* data, std::uintptr_t, const char* symbol, std::uintptr_t,
                     std::uintptr_t) {
  auto& found = *static_cast<lookup*>(data);
  std::string& function = found.frames->back().function;
  if (symbol && (function.empty() || is_mangled(symbol))) {
    function = short_function_name(boost::core::demangle(symbol));
  }
}

void resolve_address(backtrace_state* state, std::uintptr_t address,
                     std::vector<source_frame>& frames) {
  lookup found{address, &frames};
  std::size_t before = frames.size();
  // A captured address is where the call returns to, which may already be
  // the next line, or past the end of the function when the callee never
  // returns: the call itself is the byte before.
  std::uintptr_t call = address - 1;
  if (state) backtrace_pcinfo(state, call, add_location, ignore_backtrace_error, &found);
  if (frames.size() == before) frames.push_back(source_frame{address, "", 0, ""});
  if (state && !found.outer_name_mangled) {
    backtrace_syminfo(state, call, add_symbol_name, ignore_backtrace_error, &found);
  }
}

// --- Function names ------------------------------------------------------

bool strip_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

// "ns::f(int) const [clone .cold]" -> "ns::f". A name without a parameter
// list (a C function, a symbol table name) stays as it is.
std::string_view without_parameters(std::string_view name) {
  while (name.ends_with(']')) {
    std::size_t clone = name.rfind(" [clone ");
    if (clone == std::string_view::npos) break;
    name = name.substr(0, clone);
  }
  constexpr std::array<std::string_view, 5> qualifiers = {" const", " volatile", " &&", " &",
                                                          " noexcept"};
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view q : qualifiers) stripped = stripped || strip_suffix(name, q);
  }
  if (!name.ends_with(')')) return name;
  int depth = 0;
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') ++depth;
    if (name[i] == '(' && --depth == 0) return name.substr(0, i);
  }
  return name;
}

// --- Source lines --------------------------------------------------------

std::optional<std::string> read_whole_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::string text;
  char chunk[16384];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  // A directory opens but cannot be read.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

// Split at every line feed: a file that ends with one has an empty last line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string_view source_text(const std::vector<std::string>& lines, int line) {
  if (line < 1 || static_cast<std::size_t>(line) > lines.size()) return "???";
  return trim(lines[static_cast<std::size_t>(line) - 1]);
}

std::string location_line(const source_frame& frame) {
  char hex[2 * sizeof(std::uintptr_t)];
  auto hex_end = std::to_chars(hex, hex + sizeof hex, frame.address, 16).ptr;
  std::string text = frame.file.empty() ? "?" : frame.file;
  text += ':';
  text += std::to_string(frame.line);
  text += " (0x";
  text.append(hex, hex_end);
  text += ")\n";
  return text;
}

bool is_capture_frame(const source_frame& frame,
                      std::span<const std::string_view> capture_functions) {
  if (frame.function.starts_with("boost::stacktrace::")) return true;
  for (std::string_view name : capture_functions) {
    if (frame.function == name) return true;
  }
  return false;
}

}  // namespace

std::vector<source_frame> resolve_frames(const boost::stacktrace::stacktrace& trace) {
  std::vector<source_frame> frames;
  frames.reserve(trace.size());
  std::lock_guard lock(resolver_lock);
  backtrace_state* state = shared_state();
  for (const boost::stacktrace::frame& captured : trace) {
    auto address = reinterpret_cast<std::uintptr_t>(captured.address());
    if (address != 0) resolve_address(state, address, frames);
  }
  return frames;
}

std::string format_frames(std::span<const source_frame> frames) {
  std::string text;
  std::string held_file;
  std::vector<std::string> held_lines;
  for (const source_frame& frame : frames) {
    text += location_line(frame);
    if (frame.file.empty()) continue;
    if (frame.file != held_file) {
      std::optional<std::string> source = read_whole_file(frame.file);
      if (!source) continue;
      held_lines = split_lines(*source);
      held_file = frame.file;
    }
    text += '\t';
    text += frame.function.empty() ? "???" : frame.function;
    text += ": ";
    text += source_text(held_lines, frame.line);
    text += '\n';
  }
  return text;
}

std::string stack_trace_text(const boost::stacktrace::stacktrace& trace,
                             std::span<const std::string_view> capture_functions) {
  std::vector<source_frame> frames = resolve_frames(trace);
  std::size_t first = 0;
  while (first < frames.size() && is_capture_frame(frames[first], capture_functions)) ++first;
  return format_frames(std::span(frames).subspan(first));
}

std::string short_function_name(std::string_view demangled) {
  std::string_view name = without_parameters(demangled);
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (std::size_t dot = name.find('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  std::string shortened;
  constexpr std::string_view middle_dot = "\xc2\xb7";
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i).starts_with(middle_dot)) {
      shortened += '.';
      ++i;
    } else {
      shortened += name[i];
    }
  }
  return shortened;
}

}  // namespace frame
