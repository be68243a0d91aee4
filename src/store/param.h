// What an operation gives the store and what it reads back, whatever the
// engine: the handle (database.h) and the engines' seam (connection.h) both
// speak in these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace store {

// A positional parameter: bound as INTEGER or as TEXT (exact bytes, never NULL).
using param = std::variant<std::int64_t, std::string_view>;
// A place a column value is read into, one per column, in column order.
using field = std::variant<std::int64_t*, std::string*>;

}  // namespace store
