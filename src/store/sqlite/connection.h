// SQLite behind the store's seam (connection.h): connections to one file.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "store/connection.h"
#include "store/sqlite/busy_wait.h"

struct sqlite3;

namespace store {

// Read-write, created when missing, URI file names, serialized mode.
inline constexpr int open_flags = 0x10046;

// What an open does when no file is at the path: the service's connections
// make an empty one (its tables are then missing, which each request
// reports); a tool that works on an existing database only is refused.
enum class missing_file { create, refuse };

// What the last connection to a file in WAL mode does as it closes. The
// service keeps its connections open, and its connections skip the attempt
// (see sqlite_connection.cc); a tool that opens the file for one command
// folds the write-ahead log into the file and removes the log and its index,
// as SQLite does by default, so that it leaves behind no files it made. While
// another connection has the file open, neither happens, whatever is chosen.
enum class log_on_close { keep, fold };

// Opens connections to the file at `path`, given to SQLite as written at
// each open (a relative path is resolved against the working directory of
// that moment; "file:" URIs are understood). A missing file is made or
// refused as `missing` says; refused, the open fails with "unable to open
// database file: no such file or directory". The log is kept or folded in
// at the last close as `log` says. Each connection gets the settings busy
// timeout `lock_wait` (the service's 5000 ms), locking mode NORMAL,
// synchronous NORMAL, in that order, and then waits for locks as
// store/sqlite/busy_wait.h describes, within the same `lock_wait`. Writers
// queue for their turn in this process, within it too. Opening one costs
// well under a millisecond, so the pool opens as many as are asked for at
// once and keeps two idle (pool_rules' defaults). Making the first connector sets up SQLite's library for the
// process (its memory statistics off, its own mutexes), before any use.
class sqlite_connector final : public connector {
 public:
  explicit sqlite_connector(std::string path, missing_file missing = missing_file::create,
                            log_on_close log = log_on_close::keep,
                            std::chrono::milliseconds lock_wait = busy_budget);

  text::status open(std::unique_ptr<connection>& out) const override;
  bool queues_writes() const override { return true; }
  std::chrono::milliseconds lock_wait_budget() const override { return lock_wait_; }
  pool_rules rules() const override { return {}; }

 private:
  const std::string path_;
  const missing_file missing_;
  const log_on_close log_;
  const std::chrono::milliseconds lock_wait_;
};

// The connector of the service's SQLite file at `path`, made when missing,
// whose connections wait for a lock within `lock_wait`:
// database db(sqlite_file(path)).
inline std::unique_ptr<const connector> sqlite_file(
    std::string path, std::chrono::milliseconds lock_wait = busy_budget) {
  return std::make_unique<sqlite_connector>(std::move(path), missing_file::create,
                                            log_on_close::keep, lock_wait);
}

// One open SQLite connection.
class sqlite_connection final : public connection {
 public:
  // Takes ownership of `handle`, which then waits for locks within `lock_wait`.
  sqlite_connection(sqlite3* handle, std::chrono::milliseconds lock_wait);
  ~sqlite_connection() override;
  sqlite_connection(const sqlite_connection&) = delete;
  sqlite_connection& operator=(const sqlite_connection&) = delete;

  text::status compile(std::string_view sql, std::unique_ptr<statement>& out) override;
  // For the statements this thread steps next (busy_wait.h).
  void count_lock_wait_from(std::optional<std::chrono::steady_clock::time_point> queued) override {
    count_busy_wait_from(queued);
  }

  // For tests: SQLite's own handle, used by the connection's owner alone.
  sqlite3* handle() const { return handle_; }

 private:
  sqlite3* const handle_;
  const busy_wait_context busy_;  // the handle's busy handler reads it
};

}  // namespace store
