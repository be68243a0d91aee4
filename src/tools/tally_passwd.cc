// tally-passwd: reads one password from standard input and prints its
// yescrypt hash, the form the users table stores passwords in:
//
//   $ build/tally-passwd
//   Password:
//   $y$j9T$...
//
// Typing is not echoed when standard input is a terminal. The line feed that
// ends the password is not part of it. Exit status 1 when no hash is made.
#include <cstdio>
#include <string>

#include "password/password.h"
#include "tools/password_input.h"

int main() {
  std::string password;
  if (!tools::read_password("Password: ", password)) {
    std::fputs("tally-passwd: no password on standard input\n", stderr);
    return 1;
  }
  std::string hash;
  if (text::status made = password::hash_password(password, hash); !made.ok()) {
    std::fprintf(stderr, "tally-passwd: %s\n", made.text().c_str());
    return 1;
  }
  std::printf("%s\n", hash.c_str());
  return 0;
}
