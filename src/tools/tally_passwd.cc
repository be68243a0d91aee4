// tally-passwd: reads one password from standard input and prints its
// yescrypt hash, the form the users table stores passwords in:
//
//   $ build/tally-passwd
//   Password:
//   $y$j9T$...
//
// Typing is not echoed when standard input is a terminal. The line feed that
// ends the password is not part of it. Exit status 1 when no hash is made.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/password.h"

namespace {

// Reads one line from standard input, without echo when it is a terminal.
bool read_password(std::string& password) {
  termios saved{};
  bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::fputs("Password: ", stderr);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool got = static_cast<bool>(std::getline(std::cin, password));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return got;
}

}  // namespace

int main() {
  std::string password;
  if (!read_password(password)) {
    std::fputs("tally-passwd: no password on standard input\n", stderr);
    return 1;
  }
  std::string hash;
  if (text::status made = app::hash_password(password, hash); !made.ok()) {
    std::fprintf(stderr, "tally-passwd: %s\n", made.text().c_str());
    return 1;
  }
  std::printf("%s\n", hash.c_str());
  return 0;
}
