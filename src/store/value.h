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

// The value of column `column` (from 0) of the current row of `stmt`. A
// column declared DATE, DATETIME or TIMESTAMP (compared whole, in any letter
// case) gives a date-time for an INTEGER or TEXT; one declared BOOLEAN gives a
// boolean for an INTEGER (true when above 0); otherwise the storage class
// decides alone. The caller owns the statement's connection.
value column_value(sqlite3_stmt* stmt, int column);

}  // namespace store
