// Opening and configuring one SQLite connection, and compiling statements on
// it. These run on the caller's thread; the caller must own the connection
// (no other thread uses it meanwhile).
#pragma once

#include <string>
#include <string_view>

#include "text/status.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// Read-write, created when missing, URI file names, serialized mode.
inline constexpr int open_flags = 0x10046;

// Opens `path` with the default VFS and applies the connection settings
// (busy timeout 5000 ms, locking mode NORMAL, synchronous NORMAL), then makes
// it wait for locks as store/busy_wait.h describes, within the same 5000 ms.
// On success `out` holds the new connection, which the caller closes. On
// failure nothing stays open and the status carries SQLite's text.
text::status open_connection(const std::string& path, sqlite3*& out);

// Compiles the first statement of `sql` on `db`. On success `out` holds the
// statement, which the caller finalizes; a text that holds no statement fails.
text::status compile_statement(sqlite3* db, std::string_view sql, sqlite3_stmt*& out);

}  // namespace store
