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

// Opens connections to the file at `path`, given to SQLite as written at
// each open (a relative path is resolved against the working directory of
// that moment; "file:" URIs are understood). A missing file is made or
// refused as `missing` says; refused, the open fails with "unable to open
// database file: no such file or directory". Each connection gets the
// settings busy timeout 5000 ms, locking mode NORMAL, synchronous NORMAL, in
// that order, and then waits for locks as store/busy_wait.h describes,
// within the same 5000 ms. Writers queue for their turn in this process.
class sqlite_connector final : public connector {
 public:
  explicit sqlite_connector(std::string path, missing_file missing = missing_file::create)
      : path_(std::move(path)), missing_(missing) {}

  text::status open(std::unique_ptr<connection>& out) const override;
  bool queues_writes() const override { return true; }

 private:
  const std::string path_;
  const missing_file missing_;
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
