#include "tools/admin/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "text/quote.h"
#include "tools/admin/system_cause.h"

namespace admin {
namespace {

// The first 100 bytes of a database file: "SQLite format 3" and a NUL, then
// among others the version SQLite must know to read it, 2 in WAL mode.
constexpr std::string_view header_text{"SQLite format 3\0", 16};
constexpr std::size_t header_size = 100;
constexpr std::size_t read_version_at = 19;
constexpr char wal_version = 2;

using header = std::array<char, header_size>;

// Reads the header of the regular file at `path` into `out` (zeros where the
// file is shorter), opened with `flags` besides; false, with errno set, when
// it cannot be read.
bool read_header(const std::string& path, int flags, header& out, std::size_t& size) {
  out.fill(0);
  // O_NONBLOCK: a FIFO put at the path meanwhile must not hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) return false;
  ssize_t got = ::pread(fd, out.data(), out.size(), 0);
  int saved = errno;
  ::close(fd);
  errno = saved;
  if (got < 0) return false;
  size = static_cast<std::size_t>(got);
  return true;
}

bool is_database(const header& bytes) {
  return std::string_view(bytes.data(), header_text.size()) == header_text;
}

std::string kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "an entry of unknown kind";
}

bool exists(const std::string& path) {
  struct stat entry {};
  return ::lstat(path.c_str(), &entry) == 0;
}

std::string directory_of(const std::string& path) {
  std::string directory = std::filesystem::path(path).parent_path().string();
  return directory.empty() ? "." : directory;
}

// The companions SQLite must make beside the file to `use` it, for texts;
// empty when it needs none or they are there already.
std::string_view companions_to_make(const std::string& path, const header& bytes, file_use use) {
  if (bytes[read_version_at] == wal_version) {
    bool both_there = exists(path + "-wal") && exists(path + "-shm");
    return both_there ? "" : "in WAL mode SQLite makes its -wal and -shm beside it";
  }
  return use == file_use::write ? "SQLite makes its -journal beside it to write" : "";
}

// Whether the file at `path`, opened with `flags` besides, begins with
// SQLite's header.
bool starts_as_database(const std::string& path, int flags) {
  header bytes;
  std::size_t size = 0;
  return read_header(path, flags, bytes, size) && is_database(bytes);
}

// What an entry of `mode` at `path` is, for kind_of(); its bytes are read,
// opened with `flags` besides, when it is a regular file.
std::string kind_of_entry(const std::string& path, mode_t mode, int flags) {
  if (!S_ISREG(mode)) return kind_of_mode(mode);
  return starts_as_database(path, flags) ? "an SQLite database"
                                         : "a file that is not an SQLite database";
}

}  // namespace

bool holds_database_header(const std::string& path) {
  return starts_as_database(path, O_NOFOLLOW);
}

std::string kind_of(const std::string& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return "nothing";
  if (!S_ISLNK(entry.st_mode)) return kind_of_entry(path, entry.st_mode, O_NOFOLLOW);
  struct stat pointed {};
  if (::stat(path.c_str(), &pointed) != 0) return "a symbolic link to nothing";
  return "a symbolic link to " + kind_of_entry(path, pointed.st_mode, 0);
}

const companion* companion_beside(const std::string& file) {
  for (const companion& c : companions) {
    if (exists(file + std::string(c.suffix))) return &c;
  }
  return nullptr;
}

text::status check_database_file(const std::string& path, file_use use) {
  const std::string named = text::quoted(path);
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) {
    if (errno != ENOENT) return text::status::failure("cannot read " + named + ": " + system_cause());
    return text::status::failure("no database file at " + named +
                                 " (tally-admin makes none: make it from database/schema.sql, "
                                 "or name another with --database)");
  }
  if (!S_ISREG(file.st_mode)) {
    return text::status::failure(named + " is " + kind_of_mode(file.st_mode) +
                                 ", not a database file");
  }
  header bytes;
  std::size_t size = 0;
  if (!read_header(path, 0, bytes, size)) {
    return text::status::failure("cannot read " + named + ": " + system_cause());
  }
  if (size > 0 && !is_database(bytes)) {
    return text::status::failure(named + " is not an SQLite database");
  }
  const char* verb = use == file_use::write ? "cannot write " : "cannot read ";
  if (use == file_use::write && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return text::status::failure(verb + named + ": " + system_cause());
  }
  std::string_view needed = companions_to_make(path, bytes, use);
  std::string directory = directory_of(path);
  if (!needed.empty() && ::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0) {
    return text::status::failure(verb + named + ": " + std::string(needed) + ", which " +
                                 text::quoted(directory) + " cannot hold: " + system_cause());
  }
  return {};
}

}  // namespace admin
