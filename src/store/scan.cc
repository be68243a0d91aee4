#include "store/scan.h"

#include <sqlite3.h>

#include <string>

#include "store/convert.h"
#include "text/quote.h"
#include "store/value.h"

namespace store {
namespace {

status convert_into(const value& v, const field& f) {
  if (auto* integer = std::get_if<std::int64_t*>(&f)) return convert_to_int(v, **integer);
  return convert_to_text(v, *std::get<std::string*>(f));
}

std::string column_name(sqlite3_stmt* stmt, int column) {
  const char* name = sqlite3_column_name(stmt, column);
  return name ? name : "";
}

}  // namespace

status read_row(sqlite3_stmt* stmt, std::span<const field> fields) {
  int columns = sqlite3_column_count(stmt);
  if (static_cast<std::size_t>(columns) != fields.size()) {
    return status::failure("sql: expected " + std::to_string(columns) +
                           " destination arguments in Scan, not " + std::to_string(fields.size()));
  }
  for (int column = 0; column < columns; ++column) {
    status converted = convert_into(column_value(stmt, column), fields[column]);
    if (!converted.ok()) {
      return status::failure("sql: Scan error on column index " + std::to_string(column) +
                             ", name " + text::quoted(column_name(stmt, column)) + ": " +
                             converted.text());
    }
  }
  return {};
}

}  // namespace store
