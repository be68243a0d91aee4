/*
 * Turns text into console output: stamps, prefixes and padding are built as strings, then sent to
 * one of the two descriptors in as few write() calls as the kernel allows. The tag strings are
 * shared by all threads without a lock, so they must be set before other threads read them,
 * whereas the access-log stamp is cached per thread.
 */
#include "frame/console/console.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <utf8proc.h>

#include "frame/console/run_mode.h"
#include "frame/console/second_text_cache.h"

namespace frame {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string local_time(std::time_t when, const char* format) {
  std::tm parts{};
  localtime_r(&when, &parts);
  // The two formats in use give 21 and 19 characters. A longer format that overflowed the array
  // would make strftime return 0, and the result would be empty.
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, n);
}

std::string format_log_time_stamp(std::time_t when) {
  return local_time(when, "%Y/%m/%d - %H:%M:%S");
}

std::size_t code_points(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // An invalid sequence gives a negative result, so one byte is skipped and counted. This keeps
    // the loop moving: "é" (two bytes) counts 1, a stray 0xFF also counts 1.
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
    ++count;
  }
  return count;
}

std::size_t padding(std::string_view text, std::size_t width) {
  std::size_t length = code_points(text);
  // The comparison comes first because the unsigned subtraction would wrap for long text. With
  // width 6, "GET" gets 3 blanks and "OPTIONS" gets 0.
  return length < width ? width - length : 0;
}

std::string tagged_line_prefix = "[] ";
std::string tagged_debug_prefix = "[-debug] ";

}  // namespace

void set_console_tag(std::string_view tag) {
  tagged_line_prefix = "[" + std::string(tag) + "] ";
  tagged_debug_prefix = "[" + std::string(tag) + "-debug] ";
}

const std::string& line_prefix() { return tagged_line_prefix; }

const std::string& debug_prefix() { return tagged_debug_prefix; }

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

void debug_print(std::string_view text) {
  if (!in_debug_mode()) return;
  std::string line(debug_prefix());
  line += text;
  if (line.back() != '\n') line += '\n';
  write_stdout(line);
}

// Every access-log line asks for the stamp of the current second.
std::string log_time_stamp(std::time_t when) {
  // Holds one second's text only, so a thread alternating between two values of `when` would
  // format on every call.
  thread_local second_text_cache stamps(&format_log_time_stamp);
  return stamps.text_of(when);
}

std::string logger_time_stamp(std::time_t when) { return local_time(when, "%Y/%m/%d %H:%M:%S"); }

std::string align_right(std::string_view text, std::size_t width) {
  std::string out(padding(text, width), ' ');
  out += text;
  return out;
}

std::string align_left(std::string_view text, std::size_t width) {
  std::string out(text);
  out.append(padding(text, width), ' ');
  return out;
}

void logger_print(std::string_view text) {
  std::string line = logger_time_stamp();
  line += ' ';
  line += text;
  if (line.back() != '\n') line += '\n';
  write_stderr(line);
}

}  // namespace frame
