// Files as tally-admin's tests arrange and compare them: databases in WAL
// mode, connections of the test's own that keep a file open, and what a
// directory holds, taken before a command and compared after it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "harness.h"

struct sqlite3;

namespace tally::blackbox {

// The shipped tables in WAL mode, as `make run` makes them, with `rows`.
database_sql wal_database(std::string_view rows = {});

// The names of the entries of `dir`.
std::set<std::string> names_in(const std::filesystem::path& dir);

// One entry as lstat(2) sees it, with what it holds: a regular file's
// bytes, a symbolic link's target. Equal only when it is the same inode of
// the same kind holding the same.
struct file_state {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  ino_t inode = 0;
  dev_t device = 0;  // of a device node: the device it stands for
  std::string content;
  bool operator==(const file_state&) const = default;
};
void PrintTo(const file_state& state, std::ostream* out);

// The state of `path`, not following a link.
file_state state_of(const std::filesystem::path& path);

// Every entry below `root` (not following links), by its path relative to
// `root`.
std::map<std::string, file_state> snapshot(const std::filesystem::path& root);

// A connection of the test's own that keeps an existing database file open,
// having read it once, so that a file in WAL mode has its log and index
// beside it; in a read transaction when asked, so that it also holds
// SQLite's shared lock on a file with a rollback journal. Move-only; one
// thread.
class open_connection {
 public:
  static result<open_connection> open(const std::filesystem::path& file,
                                      bool in_read_transaction = false);
  open_connection(open_connection&& other) noexcept;
  open_connection& operator=(open_connection&&) = delete;
  open_connection(const open_connection&) = delete;
  open_connection& operator=(const open_connection&) = delete;
  ~open_connection();

  // The number of users, read on this connection; fails with SQLite's text.
  result<std::string> count_users() const;

 private:
  explicit open_connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace tally::blackbox
