/*
 * Reading a column takes two steps: its declared type is first reduced to a kind, which holds for
 * every row, and then each row's storage class picks the form of the value. The kind refines only
 * INTEGER and TEXT; floats, blobs and NULL ignore it.
 */
#include "store/sqlite/value.h"

#include <sqlite3.h>

#include <string_view>

#include "text/ascii.h"

namespace store {
namespace {

declared_kind kind_of_declared_type(const char* declared) {
  // SQLite gives no declared type for an expression such as count(*).
  if (declared == nullptr) return declared_kind::other;
  std::string_view type = declared;
  if (text::equal_ignoring_ascii_case(type, "date") ||
      text::equal_ignoring_ascii_case(type, "datetime") ||
      text::equal_ignoring_ascii_case(type, "timestamp")) {
    return declared_kind::date_time;
  }
  if (text::equal_ignoring_ascii_case(type, "boolean")) return declared_kind::boolean;
  return declared_kind::other;
}

std::string column_bytes(sqlite3_stmt* stmt, int column, const void* data) {
  // The length is asked for after the pointer, so no conversion intervenes.
  int size = sqlite3_column_bytes(stmt, column);
  // SQLite returns a null pointer for a zero-length blob, so this yields an empty blob_value, not
  // null_value.
  if (data == nullptr || size == 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

value integer_value(std::int64_t v, declared_kind kind) {
  switch (kind) {
    case declared_kind::date_time:
      return date_time_from_count(v);
    case declared_kind::boolean:
      // 2 gives true; 0 and -1 give false.
      return v > 0;
    case declared_kind::other:
      break;
  }
  return v;
}

}  // namespace

declared_kind declared_kind_of(sqlite3_stmt* stmt, int column) {
  return kind_of_declared_type(sqlite3_column_decltype(stmt, column));
}

value sqlite_column_value(sqlite3_stmt* stmt, int column, declared_kind kind) {
  // Asked before any column read, since a converting read would leave the reported type undefined.
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return integer_value(sqlite3_column_int64(stmt, column), kind);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
      std::string text = column_bytes(stmt, column, sqlite3_column_text(stmt, column));
      // Text in a BOOLEAN column stays text.
      if (kind == declared_kind::date_time) return parse_date_time(text);
      return text_value{std::move(text)};
    }
    case SQLITE_BLOB:
      return blob_value{column_bytes(stmt, column, sqlite3_column_blob(stmt, column))};
    default:
      return null_value{};
  }
}

}  // namespace store
