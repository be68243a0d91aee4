#include "tools/admin/check.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "text/ascii.h"
#include "text/quote.h"
#include "tools/admin/typed_row.h"

namespace admin {
namespace {

struct expected_table {
  std::string_view name;
  // By position; an empty name is read by position only, any will do.
  std::vector<std::string_view> column_names;
  std::vector<column_kind> kinds;  // the types of the service's fields
  bool key_first;                  // the first column must be the INTEGER PRIMARY KEY
};

constexpr column_kind integer_column = column_kind::integer;
constexpr column_kind text_column = column_kind::text;

// What the service reads (README "The database"), and the names tally-admin
// writes the users table by.
const expected_table service_tables[] = {
    {"users",
     {"", "name", "password", "role"},
     {integer_column, text_column, text_column, text_column},
     false},
    {"activities", {"", "name", "points"}, {integer_column, text_column, integer_column}, true},
    {"history",
     {"uid", "taskid", "time", "pointsGained"},
     {integer_column, integer_column, text_column, integer_column},
     false},
};

struct actual_column {
  std::string name;
  std::string type;
  std::int64_t key_position = 0;  // pk of table_info: 0 for none
};

// Runs `sql` and hands each row, read into `fields`, to `use`; a failure to
// query or step is returned, one to read a row is handed to `use`.
template <typename Use>
text::status for_each_row(store::database& db, std::string_view sql,
                          std::span<const store::field> fields, Use use) {
  store::result_set rows;
  if (text::status s = db.query(sql, rows); !s.ok()) return s;
  while (rows.next()) use(rows.read_row(fields));
  return rows.failure();
}

// SQLite's findings, one a line; a finding may span lines, and those that
// name the database ("*** in database main ***") are left out: there is one.
text::status check_integrity(store::database& db, std::vector<std::string>& problems) {
  std::string finding;
  store::field fields[] = {&finding};
  return for_each_row(db, "PRAGMA integrity_check", fields, [&](const text::status& read) {
    if (!read.ok()) finding = read.text();
    if (finding == "ok") return;
    std::string_view rest = finding;
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (!line.starts_with("*** in database "))
        problems.push_back("integrity: " + std::string(line));
    }
  });
}

text::status read_columns(store::database& db, std::string_view table,
                          std::vector<actual_column>& out) {
  actual_column c;
  store::field fields[] = {&c.name, &c.type, &c.key_position};
  std::string sql =
      "SELECT name, type, pk FROM pragma_table_info('" + std::string(table) + "') ORDER BY cid";
  text::status failed_read;
  text::status listed = for_each_row(db, sql, fields, [&](const text::status& read) {
    if (!read.ok()) failed_read = read;
    out.push_back(c);
  });
  return listed.ok() ? failed_read : listed;
}

// The problems of the table's columns, each line prefixed with its name.
std::vector<std::string> shape_problems(const expected_table& want,
                                        const std::vector<actual_column>& have) {
  std::vector<std::string> found;
  const std::string table(want.name);
  if (have.empty()) return {table + ": no such table"};
  const std::size_t expected = want.column_names.size();
  if (have.size() != expected) {
    found.push_back(table + ": " + std::to_string(have.size()) + " columns, where the service " +
                    "reads " + std::to_string(expected) + " by position");
  }
  for (std::size_t i = 0; i < std::min(have.size(), expected); ++i) {
    std::string_view name = want.column_names[i];
    if (!name.empty() && !text::equal_ignoring_ascii_case(have[i].name, name)) {
      found.push_back(table + ": column " + std::to_string(i + 1) + " is " +
                      text::quoted(have[i].name) + ", not " + text::quoted(name));
    }
  }
  bool only_key = std::count_if(have.begin(), have.end(),
                                [](const actual_column& c) { return c.key_position > 0; }) == 1;
  if (want.key_first && !(only_key && have[0].key_position == 1 &&
                          text::equal_ignoring_ascii_case(have[0].type, "INTEGER"))) {
    found.push_back(table + ": column 1 (" + text::quoted(have[0].name) +
                    ") is not the INTEGER PRIMARY KEY, so an inserted row gets no key");
  }
  return found;
}

// Reads every row as the service does, counting those it cannot read.
text::status row_problems(store::database& db, const expected_table& want,
                          std::vector<std::string>& problems) {
  typed_row values(want.kinds);
  std::int64_t row = 0;
  std::int64_t unreadable = 0;
  std::string first;
  text::status listed = for_each_row(db, "SELECT * FROM " + std::string(want.name), values.fields(),
                                     [&](const text::status& read) {
                                       ++row;
                                       if (read.ok()) return;
                                       if (unreadable++ == 0)
                                         first = "row " + std::to_string(row) + ": " + read.text();
                                     });
  if (unreadable > 0) {
    problems.push_back(std::string(want.name) + ": " + std::to_string(unreadable) +
                       (unreadable == 1 ? " row" : " rows") +
                       " the service cannot read; the first, " + first);
  }
  return listed;
}

text::status shared_names(store::database& db, std::vector<std::string>& problems) {
  std::string name;
  std::int64_t rows = 0;
  store::field fields[] = {&name, &rows};
  return for_each_row(
      db, "SELECT name, count(*) FROM users GROUP BY name HAVING count(*) > 1 ORDER BY name",
      fields, [&](const text::status& read) {
        if (!read.ok()) return;  // a NULL name: row_problems has counted it
        problems.push_back("users: " + std::to_string(rows) + " rows are named " +
                           text::quoted(name) + "; a login reads one of them");
      });
}

// The problems of one table; a failure to query it is one of them.
void check_table(store::database& db, const expected_table& want,
                 std::vector<std::string>& problems) {
  const std::string prefix = std::string(want.name) + ": ";
  std::vector<actual_column> columns;
  if (text::status read = read_columns(db, want.name, columns); !read.ok()) {
    problems.push_back(prefix + read.text());
    return;
  }
  std::vector<std::string> shape = shape_problems(want, columns);
  problems.insert(problems.end(), shape.begin(), shape.end());
  if (!shape.empty()) return;
  if (text::status read = row_problems(db, want, problems); !read.ok()) {
    problems.push_back(prefix + read.text());
  }
  if (want.name != "users") return;
  if (text::status read = shared_names(db, problems); !read.ok()) {
    problems.push_back(prefix + read.text());
  }
}

}  // namespace

std::vector<std::string> find_problems(store::database& db) {
  std::vector<std::string> problems;
  if (text::status read = check_integrity(db, problems); !read.ok()) {
    return {"cannot read the database: " + read.text()};
  }
  for (const expected_table& table : service_tables) check_table(db, table, problems);
  return problems;
}

}  // namespace admin
