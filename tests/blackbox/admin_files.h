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
#include "tool_run.h"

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

// Checks a refused run of a tool: `exit_code`, exactly `error` on standard
// error, nothing on standard output, and every entry below `root` as it was
// in `before` (a snapshot taken before the run).
void expect_refused_leaving_all_as_it_was(const tool_run& run, int exit_code,
                                           const std::string& error,
                                           const std::filesystem::path& root,
                                           const std::map<std::string, file_state>& before);

// A process of the test's own that keeps an existing database file open on
// an SQLite connection, as the service does, having read it once, so that a
// file in WAL mode has its log and index beside it; in a read transaction
// when asked, so that it also holds SQLite's shared lock on a file with a
// rollback journal. A process apart, since a test that reads the file
// itself would drop every lock of its own process on it (POSIX locks belong
// to the process, and go with any close of the file). Destroyed, it ends
// without closing the connection, as a killed service does: the log and
// index stay. Move-only; one thread.
class holding_process {
 public:
  static result<holding_process> start(const std::filesystem::path& file,
                                       bool in_read_transaction = false);
  holding_process(holding_process&& other) noexcept;
  holding_process& operator=(holding_process&&) = delete;
  holding_process(const holding_process&) = delete;
  holding_process& operator=(const holding_process&) = delete;
  ~holding_process();

  // Reads the file again on the held connection; fails when it cannot.
  status read_again() const;

 private:
  holding_process(pid_t pid, int to_child, int from_child)
      : pid_(pid), to_child_(to_child), from_child_(from_child) {}

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace tally::blackbox
