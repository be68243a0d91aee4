// The form a stored column value takes on its way into a field, whatever the
// engine: each engine decides it from its own column types (sqlite/value.h,
// postgres/value.h), and the conversions into fields start from it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "store/date_time.h"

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

}  // namespace store
