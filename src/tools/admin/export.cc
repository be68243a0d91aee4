/*
 * Turns one of two fixed queries into CSV or JSON text on a stream. export_table picks the query,
 * read_rows copies its whole result into memory, and a single writer then formats those rows. The
 * order of columns in the SQL text ties the parts together: names and kinds follow it by position,
 * so a column added to a query needs an entry in both lists.
 */
#include "tools/admin/export.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "text/utf8.h"
#include "tools/admin/csv.h"
#include "tools/admin/typed_row.h"

namespace admin {
namespace {

namespace json = boost::json;

struct table_query {
  std::string_view sql;
  std::vector<std::string_view> names;
  std::vector<column_kind> kinds;
};

constexpr column_kind integer_column = column_kind::integer;
constexpr column_kind text_column = column_kind::text;

const table_query activities_query = {"SELECT id, name, points FROM activities ORDER BY id",
                                      {"id", "name", "points"},
                                      {integer_column, text_column, integer_column}};

const table_query history_query = {
    "SELECT h.uid, h.taskid, coalesce(a.name, ''), h.time, h.pointsGained "
    "FROM history AS h LEFT JOIN activities AS a ON a.id = h.taskid ORDER BY h.rowid",
    {"uid", "taskid", "activity", "time", "pointsGained"},
    {integer_column, integer_column, text_column, text_column, integer_column}};

using row = std::vector<cell>;

// Appends to `out`, so a failure part way leaves the rows read so far there; export_table drops
// them by returning before either writer runs.
text::status read_rows(store::database& db, const table_query& query, std::vector<row>& out) {
  store::result_set rows;
  if (text::status s = db.query(query.sql, rows); !s.ok()) return s;
  typed_row current(query.kinds);
  while (rows.next()) {
    if (text::status read = rows.read_row(current.fields()); !read.ok()) return read;
    // A copy, since `current` is one buffer whose cells the next read_row fills again.
    out.push_back(current.cells());
  }
  // The loop ends on a failure as well as after the last row, and only this status tells the two
  // apart.
  return rows.failure();
}

void write_csv(const table_query& query, const std::vector<row>& rows, std::ostream& out) {
  // The names go through csv_record as a row of text cells, so the heading is formed by the same
  // rules as the data.
  row names;
  for (std::string_view name : query.names) names.emplace_back(std::string(name));
  out << csv_record(names);
  for (const row& values : rows) out << csv_record(values);
}

void write_json(const table_query& query, const std::vector<row>& rows, std::ostream& out) {
  out << '[';
  for (std::size_t r = 0; r < rows.size(); ++r) {
    json::object object;
    for (std::size_t c = 0; c < query.names.size(); ++c) {
      json::string_view name(query.names[c].data(), query.names[c].size());
      if (const auto* number = std::get_if<std::int64_t>(&rows[r][c])) {
        object[name] = *number;
      } else {
        object[name] = text::with_invalid_utf8_replaced(std::get<std::string>(rows[r][c]));
      }
    }
    // The separator goes before each object, so no comma follows the last: two rows give `[`,
    // `{...},`, `{...}` and `]` on four lines, and no rows give `[]` on one.
    out << (r == 0 ? "\n" : ",\n") << json::serialize(object);
  }
  out << (rows.empty() ? "]\n" : "\n]\n");
}

}  // namespace

text::status export_table(store::database& db, exported_table table, export_format format,
                          std::ostream& out) {
  const table_query& query = table == exported_table::activities ? activities_query : history_query;
  std::vector<row> rows;
  if (text::status read = read_rows(db, query, rows); !read.ok()) return read;
  if (format == export_format::csv) {
    write_csv(query, rows, out);
  } else {
    write_json(query, rows, out);
  }
  return {};
}

}  // namespace admin
