/*
 * Fills a compiled SQLite statement from a span of variants: std::visit picks the bind_one
 * overload by the type held, and the first bind SQLite refuses ends the loop as a failure, with
 * the earlier parameters left bound.
 */
#include "store/bind.h"

#include <sqlite3.h>

#include <climits>
#include <string>

#include "store/sqlite_failure.h"

namespace store {
namespace {

int bind_one(sqlite3_stmt* stmt, int index, std::int64_t value) {
  return sqlite3_bind_int64(stmt, index, value);
}

int bind_one(sqlite3_stmt* stmt, int index, std::string_view text) {
  // The length is passed as an int, so a longer text is refused before the cast could change it.
  if (text.size() > INT_MAX) return SQLITE_TOOBIG;
  // A null data pointer would bind NULL; an empty view may carry one.
  const char* bytes = text.data() ? text.data() : "";
  return sqlite3_bind_text(stmt, index, bytes, static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

text::status bind_params(sqlite3_stmt* stmt, std::span<const param> params) {
  // SQLite refuses to bind to a statement that is still mid-run, so the reset comes first.
  sqlite3_reset(stmt);
  int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(expected) != params.size()) {
    return text::status::failure("sql: expected " + std::to_string(expected) + " arguments, got " +
                                 std::to_string(params.size()));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    int rc = std::visit([&](auto value) { return bind_one(stmt, index, value); }, params[i]);
    if (rc != SQLITE_OK) return sqlite_failure(sqlite3_db_handle(stmt), rc);
  }
  return {};
}

}  // namespace store
