// Reading the current row of a statement into fields.
#pragma once

#include <span>

#include "store/connection.h"
#include "store/database.h"
#include "text/status.h"

namespace store {

// Reads the columns of the current row of `stmt` into `fields`, in order
// (see convert.h). Fails, changing no field, when the counts differ:
// "sql: expected 3 destination arguments in Scan, not 4". Otherwise the first
// column that does not convert stops the read, the fields before it keeping
// their new values: `sql: Scan error on column index 2, name "points": ...`.
// The caller owns the statement's connection.
text::status read_row(statement& stmt, std::span<const field> fields);

}  // namespace store
