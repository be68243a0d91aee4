// Brings a connection of the SQLite library that is installed in line with the
// build the service is made for, as far as the library lets a connection do so
// without sending a PRAGMA.
#pragma once

struct sqlite3;

namespace store {

// The service is made for a thread-safe SQLite with the FTS3/FTS4 and R*Tree
// tables and nothing else optional, and with at most 32766 parameters per
// statement. A distribution's library may carry more: FTS5, the dbstat and
// sqlite_stmt tables, the SQL math functions and soundex(), the two-argument
// fts3_tokenizer() and a larger parameter limit. This takes those away from
// `db` (a table, view or trigger of the data file that uses one then fails
// when it is used, as it would with the intended library). It changes nothing
// that the intended library has, and does nothing on such a library.
void match_intended_build(sqlite3* db);

}  // namespace store
