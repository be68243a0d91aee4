// Reading the current row of a statement into fields.
#pragma once

#include <span>
#include <vector>

#include "store/database.h"
#include "store/value.h"
#include "text/status.h"

struct sqlite3_stmt;

namespace store {

// The declared kind of every column of `stmt`, in order: the same for every
// row, so a result set finds them once (see value.h).
std::vector<declared_kind> declared_kinds(sqlite3_stmt* stmt);

// Reads the columns of the current row of `stmt` into `fields`, in order
// (see convert.h), the columns' declared kinds being `kinds`. Fails, changing
// no field, when the counts differ:
// "sql: expected 3 destination arguments in Scan, not 4". Otherwise the first
// column that does not convert stops the read, the fields before it keeping
// their new values: `sql: Scan error on column index 2, name "points": ...`.
// The caller owns the statement's connection.
text::status read_row(sqlite3_stmt* stmt, std::span<const field> fields,
                      std::span<const declared_kind> kinds);

// As above, finding the declared kinds first: for a single row.
text::status read_row(sqlite3_stmt* stmt, std::span<const field> fields);

}  // namespace store
