// What a piece of code writes on one of the standard streams' file
// descriptors, captured through a temporary file: for the tests of the
// console's lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace frame_test {

// What `write` puts on file descriptor `fd` (STDOUT_FILENO, STDERR_FILENO).
inline std::string output_of(int fd, const std::function<void()>& write) {
  std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
  std::FILE* capture = std::tmpfile();
  int saved = ::dup(fd);
  ::dup2(::fileno(capture), fd);
  write();
  ::dup2(saved, fd);
  ::close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

}  // namespace frame_test
