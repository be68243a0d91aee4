// The text of a failure that SQLite reports on a connection.
#pragma once

#include <string>

#include "text/status.h"

struct sqlite3;

namespace store {

// SQLite's message for the connection (or, when that is empty, its generic
// text for `result_code`). When the failure is one where the operating system
// had the last word (cannot open, or an I/O error other than running out of
// memory), ": " and the system's description of the error number follow, in
// lower case, e.g. "unable to open database file: no such file or directory".
// `db` may be null (an open that could not even allocate a handle). Call it
// before anything else runs on the connection, which would replace the error.
std::string failure_text(sqlite3* db, int result_code);

inline text::status sqlite_failure(sqlite3* db, int result_code) {
  return text::status::failure(failure_text(db, result_code));
}

}  // namespace store
