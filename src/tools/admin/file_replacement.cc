#include "tools/admin/file_replacement.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "text/quote.h"
#include "tools/admin/system_cause.h"

namespace admin {
namespace {

text::status system_failure(std::string_view what, const std::string& path) {
  return text::status::failure(std::string(what) + " " + text::quoted(path) + ": " +
                               system_cause());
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

// Gives `from` the name `to` unless an entry has that name already (EEXIST
// then), in one step where the file system can; otherwise as a second link
// that the system refuses to make over an entry, then without the first.
bool rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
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

text::status file_replacement::commit(place how) {
  if (text::status synced = sync_path(temporary_, O_RDONLY); !synced.ok()) return synced;
  bool renamed = how == place::replace ? ::rename(temporary_.c_str(), target_.c_str()) == 0
                                       : rename_without_replacing(temporary_, target_);
  if (!renamed && errno == EEXIST) {
    return text::status::failure(text::quoted(target_) +
                                 " was made by someone else while the copy was taken: "
                                 "nothing replaced");
  }
  if (!renamed) return system_failure("cannot rename the copy to", target_);
  committed_ = true;
  std::filesystem::path directory = std::filesystem::path(target_).parent_path();
  return sync_path(directory.empty() ? "." : directory.string(), O_RDONLY | O_DIRECTORY);
}

}  // namespace admin
