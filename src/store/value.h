// The form a stored column value takes on its way into a field: decided by
// its storage class and by the column's declared type.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "store/date_time.h"

struct sqlite3_stmt;

namespace store {

struct null_value {
  friend bool operator==(null_value, null_value) = default;
};
struct text_value {
  std::string bytes;
  friend bool operator==(const text_value&, const text_value&) = default;
};
struct blob_value {
  std::string bytes;
  friend bool operator==(const blob_value&, const blob_value&) = default;
};

using value =
    std::variant<null_value, std::int64_t, double, text_value, blob_value, bool, date_time>;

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
value column_value(sqlite3_stmt* stmt, int column, declared_kind kind);

}  // namespace store
