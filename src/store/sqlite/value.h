// The form of a SQLite column value: decided by its storage class and by the
// column's declared type.
#pragma once

#include "store/value.h"

struct sqlite3_stmt;

namespace store {

// What a column's declared type makes of its values: DATE, DATETIME or
// TIMESTAMP (compared whole, in any letter case) a date-time of an INTEGER or
// TEXT; BOOLEAN a boolean of an INTEGER (true when above 0); any other type,
// or none, leaves the storage class to decide alone.
enum class declared_kind { date_time, boolean, other };

// The declared kind of column `column` (from 0) of `stmt`. It is the same
// for every row, so a result set asks once.
declared_kind declared_kind_of(sqlite3_stmt* stmt, int column);

// The value of column `column` (from 0) of the current row of `stmt`, whose
// declared kind is `kind`. The caller owns the statement's connection.
value sqlite_column_value(sqlite3_stmt* stmt, int column, declared_kind kind);

}  // namespace store
