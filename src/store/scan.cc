/*
 * Copies a row's columns into the caller's fields: the statement fills a field itself where it
 * can, and the rest pass through a value and a conversion.
 */
#include "store/scan.h"

#include <string>

#include "store/convert.h"
#include "text/quote.h"

namespace store {
namespace {

text::status convert_into(const value& v, const field& f) {
  if (auto* integer = std::get_if<std::int64_t*>(&f)) return convert_to_int(v, **integer);
  // std::get throws on any other alternative, so a new kind of field needs its own branch here.
  return convert_to_text(v, *std::get<std::string*>(f));
}

}  // namespace

text::status read_row(statement& stmt, std::span<const field> fields) {
  int columns = stmt.column_count();
  if (static_cast<std::size_t>(columns) != fields.size()) {
    return text::status::failure("sql: expected " + std::to_string(columns) +
                                 " destination arguments in Scan, not " +
                                 std::to_string(fields.size()));
  }
  for (int column = 0; column < columns; ++column) {
    const field& f = fields[column];
    if (stmt.read_directly(column, f)) continue;
    text::status converted = convert_into(stmt.column_value(column), f);
    // Indexes count from 0: when the third column fails, the text says 2, and fields 0 and 1 stay
    // overwritten.
    if (!converted.ok()) {
      return text::status::failure("sql: Scan error on column index " + std::to_string(column) +
                                   ", name " + text::quoted(stmt.column_name(column)) + ": " +
                                   converted.text());
    }
  }
  return {};
}

}  // namespace store
