/*
 * Assembles each message as one string before passing it to write(), so a line normally leaves in
 * one call. Debug text depends on the run mode and goes to standard output, while logger text is
 * written in every mode to standard error.
 */
#include "frame/console.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "frame/run_mode.h"

namespace frame {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Any other failure, or a write of zero bytes, drops the rest of the text without telling the
    // caller.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string local_time(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, n);
}

}  // namespace

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

void debug_print(std::string_view text) {
  if (!in_debug_mode()) return;
  std::string line(debug_prefix);
  line += text;
  if (line.back() != '\n') line += '\n';
  write_stdout(line);
}

std::string log_time_stamp() { return local_time("%Y/%m/%d - %H:%M:%S"); }

std::string logger_time_stamp() { return local_time("%Y/%m/%d %H:%M:%S"); }

void logger_print(std::string_view text) {
  std::string line = logger_time_stamp();
  line += ' ';
  line += text;
  // The blank appended above means back() has a character even when `text` is empty.
  if (line.back() != '\n') line += '\n';
  write_stderr(line);
}

}  // namespace frame
