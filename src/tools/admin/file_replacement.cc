#include "tools/admin/file_replacement.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "text/ascii.h"
#include "text/quote.h"

namespace admin {
namespace {

text::status system_failure(std::string_view what, const std::string& path) {
  return text::status::failure(std::string(what) + " " + text::quoted(path) + ": " +
                               text::with_small_first_letter(std::strerror(errno)));
}

// Flushes the file or directory at `path` to disk.
text::status sync_path(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return system_failure("cannot open", path);
  int synced = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  errno = saved;
  if (synced != 0) return system_failure("cannot flush", path);
  return {};
}

}  // namespace

file_replacement::~file_replacement() {
  if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

text::status file_replacement::begin(const std::string& target) {
  std::filesystem::path path(target);
  std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  std::string pattern = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return system_failure("cannot make a file in", directory.string());
  ::close(fd);
  target_ = target;
  temporary_ = pattern;
  return {};
}

text::status file_replacement::commit() {
  if (text::status synced = sync_path(temporary_, O_RDONLY); !synced.ok()) return synced;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return system_failure("cannot rename the copy to", target_);
  }
  committed_ = true;
  std::filesystem::path directory = std::filesystem::path(target_).parent_path();
  return sync_path(directory.empty() ? "." : directory.string(), O_RDONLY | O_DIRECTORY);
}

}  // namespace admin
