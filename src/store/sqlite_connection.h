// SQLite behind the store's seam (connection.h): connections to one file.
#pragma once

#include <string>

#include "store/connection.h"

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
// at the last close as `log` says. Each connection gets the
// settings busy timeout 5000 ms, locking mode NORMAL, synchronous NORMAL, in
// that order, and then waits for locks as store/busy_wait.h describes,
// within the same 5000 ms. Writers queue for their turn in this process.
class sqlite_connector final : public connector {
 public:
  explicit sqlite_connector(std::string path, missing_file missing = missing_file::create,
                            log_on_close log = log_on_close::keep)
      : path_(std::move(path)), missing_(missing), log_(log) {}

  text::status open(std::unique_ptr<connection>& out) const override;
  bool queues_writes() const override { return true; }

 private:
  const std::string path_;
  const missing_file missing_;
  const log_on_close log_;
};

// One open SQLite connection.
class sqlite_connection final : public connection {
 public:
  explicit sqlite_connection(sqlite3* handle) : handle_(handle) {}
  ~sqlite_connection() override;
  sqlite_connection(const sqlite_connection&) = delete;
  sqlite_connection& operator=(const sqlite_connection&) = delete;

  text::status compile(std::string_view sql, std::unique_ptr<statement>& out) override;

  // For tests: SQLite's own handle, used by the connection's owner alone.
  sqlite3* handle() const { return handle_; }

 private:
  sqlite3* const handle_;
};

}  // namespace store
