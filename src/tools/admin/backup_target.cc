#include "tools/admin/backup_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text/quote.h"
#include "tools/admin/database_file.h"
#include "tools/admin/system_cause.h"

namespace admin {
namespace {

// The bytes SQLite's Unix locks cover: the pending byte at 1 GiB, the
// reserved byte after it, then the 510 bytes of the shared range. A write
// lock on all of them is SQLite's exclusive lock: it cannot be had while any
// connection reads or writes, nor while one has the file open in WAL mode,
// and while held, no connection can begin to.
constexpr off_t sqlite_lock_start = 0x40000000;
constexpr off_t sqlite_lock_length = 2 + 510;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The companion whose name `path` has, if any.
const companion* named_as_companion(const std::string& path) {
  for (const companion& c : companions) {
    if (path.size() > c.suffix.size() && path.ends_with(c.suffix)) return &c;
  }
  return nullptr;
}

// Takes SQLite's exclusive lock on the open file `fd` without waiting, as a
// lock of the open file (released when it is closed); or, to look only,
// whether it could be taken, leaving others' locks undisturbed.
bool lock_as_sqlite_writers_do(int fd, bool take) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = sqlite_lock_start;
  lock.l_len = sqlite_lock_length;
  if (take) return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
}

// A companion beside the database that --replace would replace.
text::status in_use_refusal(const std::string& path, const companion& c) {
  return text::status::failure(text::quoted(path + std::string(c.suffix)) + " is beside " +
                               text::quoted(path) +
                               ": the database may be in use, or was not closed; --replace "
                               "replaces only a database with no -wal, -shm or -journal beside it");
}

// A companion beside the new file's name.
text::status stale_companion_refusal(const std::string& path, const companion& c) {
  return text::status::failure(text::quoted(path + std::string(c.suffix)) + " is beside " +
                               text::quoted(path) +
                               ", and SQLite would apply it to a copy there: name another file");
}

}  // namespace

backup_target::~backup_target() {
  if (locked_ >= 0) ::close(locked_);
}

text::status backup_target::claim(const std::string& source, const std::string& path,
                                  existing_target existing) {
  path_ = path;
  struct stat source_file {};
  struct stat target_file {};
  if (::stat(source.c_str(), &source_file) == 0 && ::stat(path.c_str(), &target_file) == 0 &&
      same_file(source_file, target_file)) {
    return text::status::failure(text::quoted(path) + " is the database itself");
  }
  if (const companion* c = named_as_companion(path)) {
    std::string base = path.substr(0, path.size() - c->suffix.size());
    return text::status::failure(text::quoted(path) + " would be " + std::string(c->what) +
                                 " of " + text::quoted(base) +
                                 ": a backup never takes such a name");
  }
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) == 0) {
    return claim_existing(path, S_ISREG(entry.st_mode) && holds_database_header(path), existing);
  }
  if (errno != ENOENT) {
    return text::status::failure("cannot look at " + text::quoted(path) + ": " + system_cause());
  }
  return confirm();
}

text::status backup_target::claim_existing(const std::string& path, bool a_database,
                                           existing_target existing) {
  const std::string kind = kind_of(path);
  const std::string named = text::quoted(path);
  text::status replaceable =
      a_database
          ? lock_for_replacing(path, existing)
          : text::status::failure("--replace replaces only a file that holds an SQLite "
                                  "database, and " + named + " is " + kind);
  if (existing == existing_target::replace) return replaceable;
  return text::status::failure(
      named + " exists (" + kind + "): backup writes only a new file; name one that is not there" +
      (replaceable.ok() ? ", or add --replace to replace this database" : ""));
}

text::status backup_target::lock_for_replacing(const std::string& path, existing_target existing) {
  if (const companion* c = companion_beside(path)) return in_use_refusal(path, *c);
  const bool take = existing == existing_target::replace;
  // Never blocks: whatever took the name meanwhile, a FIFO included.
  int flags = (take ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  struct stat opened {};
  if (fd >= 0 && ::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return text::status::failure(text::quoted(path) + " was replaced by someone else meanwhile");
  }
  if (fd < 0 || ::fstat(fd, &opened) != 0) {
    text::status failure = text::status::failure(
        "cannot open " + text::quoted(path) + " to see whether it is in use: " + system_cause());
    if (fd >= 0) ::close(fd);
    return failure;
  }
  if (!lock_as_sqlite_writers_do(fd, take)) {
    ::close(fd);
    return text::status::failure(text::quoted(path) +
                                 " is in use: a process holds a lock on it; --replace replaces "
                                 "only a database that nothing uses");
  }
  if (!take) {
    ::close(fd);
    return {};
  }
  locked_ = fd;
  inode_ = opened.st_ino;
  device_ = opened.st_dev;
  return {};
}

text::status backup_target::confirm() const {
  if (const companion* c = companion_beside(path_)) {
    return replaces() ? in_use_refusal(path_, *c) : stale_companion_refusal(path_, *c);
  }
  if (!replaces()) return {};
  struct stat now {};
  if (::lstat(path_.c_str(), &now) != 0 || now.st_ino != inode_ || now.st_dev != device_) {
    return text::status::failure(text::quoted(path_) +
                                 " was replaced by someone else while the copy was taken: "
                                 "nothing replaced");
  }
  return {};
}

}  // namespace admin
