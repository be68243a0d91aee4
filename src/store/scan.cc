#include "store/scan.h"

#include <sqlite3.h>

#include <string>

#include "store/convert.h"
#include "text/quote.h"

namespace store {
namespace {

text::status convert_into(const value& v, const field& f) {
  if (auto* integer = std::get_if<std::int64_t*>(&f)) return convert_to_int(v, **integer);
  return convert_to_text(v, *std::get<std::string*>(f));
}

// The common cases, read straight into the field: an INTEGER into an
// integer and a TEXT into a text, of a column whose declared type changes
// nothing. They end as the general conversion would end them, without the
// value in between (and a text field keeps its buffer). False when the
// column is none of them.
bool read_directly(sqlite3_stmt* stmt, int column, declared_kind kind, const field& f) {
  if (kind != declared_kind::other) return false;
  int storage = sqlite3_column_type(stmt, column);
  if (auto* integer = std::get_if<std::int64_t*>(&f); integer && storage == SQLITE_INTEGER) {
    **integer = sqlite3_column_int64(stmt, column);
    return true;
  }
  auto* text = std::get_if<std::string*>(&f);
  if (text == nullptr || storage != SQLITE_TEXT) return false;
  // The length is asked for after the pointer, so no conversion intervenes.
  const unsigned char* bytes = sqlite3_column_text(stmt, column);
  int size = sqlite3_column_bytes(stmt, column);
  if (bytes == nullptr || size == 0) {
    (*text)->clear();
  } else {
    (*text)->assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  }
  return true;
}

std::string column_name(sqlite3_stmt* stmt, int column) {
  const char* name = sqlite3_column_name(stmt, column);
  return name ? name : "";
}

}  // namespace

std::vector<declared_kind> declared_kinds(sqlite3_stmt* stmt) {
  std::vector<declared_kind> kinds(static_cast<std::size_t>(sqlite3_column_count(stmt)));
  for (std::size_t column = 0; column < kinds.size(); ++column) {
    kinds[column] = declared_kind_of(stmt, static_cast<int>(column));
  }
  return kinds;
}

text::status read_row(sqlite3_stmt* stmt, std::span<const field> fields,
                      std::span<const declared_kind> kinds) {
  int columns = sqlite3_column_count(stmt);
  if (static_cast<std::size_t>(columns) != fields.size()) {
    return text::status::failure("sql: expected " + std::to_string(columns) +
                                 " destination arguments in Scan, not " +
                                 std::to_string(fields.size()));
  }
  for (int column = 0; column < columns; ++column) {
    const field& f = fields[column];
    declared_kind kind = kinds[column];
    if (read_directly(stmt, column, kind, f)) continue;
    text::status converted = convert_into(column_value(stmt, column, kind), f);
    if (!converted.ok()) {
      return text::status::failure("sql: Scan error on column index " + std::to_string(column) +
                                   ", name " + text::quoted(column_name(stmt, column)) + ": " +
                                   converted.text());
    }
  }
  return {};
}

text::status read_row(sqlite3_stmt* stmt, std::span<const field> fields) {
  return read_row(stmt, fields, declared_kinds(stmt));
}

}  // namespace store
