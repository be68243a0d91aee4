// tally-admin export: the catalogue, and the history with each activity's
// name, as CSV (RFC 4180) or JSON on standard output, byte for byte.
#include <string>
#include <vector>

#include "service_fixture.h"
#include "tool_run.h"

namespace tally::blackbox {
namespace {

// Names that need quoting in CSV, escaping in JSON, and a byte that is not
// UTF-8; a name a spreadsheet would run, with points below zero; a
// completion of an activity that is gone.
const database_sql awkward_names =
    fixture_sql(shipped_schema().sqlite,
                "INSERT INTO activities VALUES (1, 'Morning run', 10);"
                "INSERT INTO activities VALUES (2, 'Run, then swim', 5);"
                "INSERT INTO activities VALUES (3, 'The \"long\" walk', 8);"
                "INSERT INTO activities VALUES (4, 'Two' || char(13, 10) || 'lines', 2);"
                "INSERT INTO activities VALUES (5, 'Caf\xc3\xa9', 3);"
                "INSERT INTO activities VALUES (6, CAST(X'41FF' AS TEXT), 1);"
                "INSERT INTO activities VALUES (7, '=HYPERLINK(\"http://x.example/\")', -3);"
                "INSERT INTO history VALUES (2, 2, '2026-12-01T07:00:00Z', 5);"
                "INSERT INTO history VALUES (3, 9, '2026-12-02T08:00:00Z', 4);"
                "INSERT INTO history VALUES (2, 4, '2026-12-03', 2);");

// Unlike the check cases, the database here is always made from SQL, never from raw bytes.
struct export_case {
  const char* name;
  database_sql db;
  // The cases vary the form on purpose of coverage: --format before or after the table name, its
  // value as a separate word or after "=", and no --format at all, which must give CSV.
  std::vector<std::string> args;
  std::string output;
};

// CSV doubles the quotes around "long", keeps the CR LF of activity 4 inside a quoted field and
// passes byte FF through; JSON escapes the first two and writes U+FFFD (EF BF BD) for the last.
// Only CSV puts an apostrophe before =HYPERLINK, and the number -3 stays bare. The completion with
// uid 3 names activity 9, which does not exist, so its activity is empty but the row stays.
// History rows come as inserted, uid 2, 3, 2, not sorted. The x in the raw string's delimiter is
// needed because the text itself contains a parenthesis followed by a quote.
const export_case export_cases[] = {
    {"activities_csv",
     awkward_names,
     {"export", "activities"},
     "id,name,points\r\n"
     "1,Morning run,10\r\n"
     "2,\"Run, then swim\",5\r\n"
     "3,\"The \"\"long\"\" walk\",8\r\n"
     "4,\"Two\r\nlines\",2\r\n"
     "5,Caf\xc3\xa9,3\r\n"
     "6,A\xff,1\r\n"
     "7,\"'=HYPERLINK(\"\"http://x.example/\"\")\",-3\r\n"},
    {"history_csv",
     awkward_names,
     {"export", "--format", "csv", "history"},
     "uid,taskid,activity,time,pointsGained\r\n"
     "2,2,\"Run, then swim\",2026-12-01T07:00:00Z,5\r\n"
     "3,9,,2026-12-02T08:00:00Z,4\r\n"
     "2,4,\"Two\r\nlines\",2026-12-03,2\r\n"},
    {"activities_json",
     awkward_names,
     {"export", "--format=json", "activities"},
     "[\n"
     R"({"id":1,"name":"Morning run","points":10},)"
     "\n"
     R"({"id":2,"name":"Run, then swim","points":5},)"
     "\n"
     R"({"id":3,"name":"The \"long\" walk","points":8},)"
     "\n"
     R"({"id":4,"name":"Two\r\nlines","points":2},)"
     "\n"
     "{\"id\":5,\"name\":\"Caf\xc3\xa9\",\"points\":3},\n"
     "{\"id\":6,\"name\":\"A\xef\xbf\xbd\",\"points\":1},\n"
     R"x({"id":7,"name":"=HYPERLINK(\"http://x.example/\")","points":-3})x"
     "\n"
     "]\n"},
    {"history_json",
     awkward_names,
     {"export", "history", "--format", "json"},
     "[\n"
     R"({"uid":2,"taskid":2,"activity":"Run, then swim","time":"2026-12-01T07:00:00Z","pointsGained":5},)"
     "\n"
     R"({"uid":3,"taskid":9,"activity":"","time":"2026-12-02T08:00:00Z","pointsGained":4},)"
     "\n"
     R"({"uid":2,"taskid":4,"activity":"Two\r\nlines","time":"2026-12-03","pointsGained":2})"
     "\n]\n"},
    {"empty_history_csv",
     fixture_sql(shipped_schema().sqlite),
     {"export", "history"},
     "uid,taskid,activity,time,pointsGained\r\n"},
    {"empty_history_json",
     fixture_sql(shipped_schema().sqlite),
     {"export", "--format", "json", "history"},
     "[]\n"},
};

// GoogleTest finds this by argument type and shows the case name in its messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const export_case& c, std::ostream* out) { *out << c.name; }

class admin_export : public ::testing::TestWithParam<export_case> {};

TEST_P(admin_export, writes_the_rows_exactly) {
  const export_case& c = GetParam();
  auto dir = prepared_workdir(c.db);
  ASSERT_TRUE(dir.ok()) << dir.error();

  auto run = run_tool(TALLY_ADMIN, c.args, {.workdir = dir->path()});
  ASSERT_TRUE(run.ok()) << run.error();

  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  // The comparison covers line endings as well: CSV records end in CR LF, even the header of an
  // empty table, while JSON lines end in LF alone.
  EXPECT_EQ(run->stdout_text, c.output);
  EXPECT_EQ(run->stderr_text, "");
}

INSTANTIATE_TEST_SUITE_P(cases, admin_export, ::testing::ValuesIn(export_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
