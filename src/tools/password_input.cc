#include "tools/password_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace tools {
namespace {

// The signals whose default action ends the process: left to themselves
// they would leave the shell a terminal that echoes nothing.
constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr int signal_count = sizeof ending_signals / sizeof ending_signals[0];

// The terminal's settings from before echo was turned off, for the handler.
termios settings_to_restore{};

void restore_terminal_and_end(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &settings_to_restore);
  static const char line_feed = '\n';
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, &line_feed, 1);
  // Blocked until this handler returns, and then ends the process as it
  // would have without the handler.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Echo off on the terminal of standard input for as long as it lives, and
// the ending signals handled so that they restore it first.
class echo_off {
 public:
  explicit echo_off(const termios& saved) {
    settings_to_restore = saved;
    struct sigaction restoring {};
    restoring.sa_handler = restore_terminal_and_end;
    sigemptyset(&restoring.sa_mask);
    for (int i = 0; i < signal_count; ++i) ::sigaction(ending_signals[i], &restoring, &before_[i]);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // TCSAFLUSH drops what was typed before the prompt, which would have
    // been echoed already.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~echo_off() {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings_to_restore);
    for (int i = 0; i < signal_count; ++i) ::sigaction(ending_signals[i], &before_[i], nullptr);
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

 private:
  struct sigaction before_[signal_count] {};
};

bool read_line(std::string& line) {
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return got;
}

}  // namespace

bool input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool read_password(const char* prompt, std::string& password) {
  password.clear();
  termios saved{};
  if (!input_is_terminal() || ::tcgetattr(STDIN_FILENO, &saved) != 0) return read_line(password);
  bool got = false;
  {
    echo_off quiet(saved);
    std::fputs(prompt, stderr);
    got = read_line(password);
  }
  std::fputs("\n", stderr);
  return got;
}

}  // namespace tools
