// Reading a password from standard input, for the tools beside the service:
// typed by a person at a terminal, or piped in by a script as one line.
// Not thread-safe: it changes the terminal's settings and, while a password
// is typed, the process's handlers of the signals that end it.
#pragma once

#include <string>

namespace tools {

// Whether standard input is a terminal, that is whether a password read from
// it is typed by a person (who then sees prompts and, where asked, retypes).
bool input_is_terminal();

// Reads one line of standard input into `password`, without the line feed
// that ends it nor a carriage return before that. On a terminal, echo is
// turned off first, then `prompt` goes to standard error, and once the line
// is read the terminal is restored and a line feed written to standard
// error; the terminal is restored too when a signal that ends the process
// (interrupt, quit, hang-up, termination) arrives meanwhile. False, with
// `password` empty, when standard input ends before any character.
bool read_password(const char* prompt, std::string& password);

}  // namespace tools
