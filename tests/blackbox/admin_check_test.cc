// tally-admin check: "ok" on standard output and status 0 for a database
// the service can use; otherwise one line for each problem on standard
// error, each as "tally-admin: ...", like every other command's, and
// status 1.
#include <fstream>
#include <string>

#include "service_fixture.h"
#include "tool_run.h"

namespace tally::blackbox {
namespace {

// The shipped tables, but every column may hold NULL and any type.
const std::string loose_schema =
    "CREATE TABLE users (id INTEGER PRIMARY KEY, name, password, role);"
    "CREATE TABLE activities (id INTEGER PRIMARY KEY, name, points);"
    "CREATE TABLE history (uid, taskid, time, pointsGained);";

// The fields are filled by position; the two damage fields come last with defaults, so a case that
// needs no damage leaves them out.
struct check_case {
  const char* name;
  database_fixture db;
  std::string problems;  // "ok" when none; the lines without the prefix
  // Bytes written over the file's own at an offset, after it is made.
  std::size_t damage_at = 0;
  // Empty means that the file stays as it was made, whatever damage_at says.
  std::string damage = {};
};

// An empty file is a valid SQLite database without tables, so no_tables lists the tables while
// no_database is rejected whole. In unreadable_rows_and_shared_names, history row 1 reads well,
// row 2 has a NULL time and row 3 a NULL pointsGained: 2 rows, the first being row 2.
// corrupt_index turns the stored index definition to DESC without rebuilding the entries, so their
// order no longer fits and a lookup misses row 2. wrong_free_page_count writes 5 as a big-endian
// number at offset 36; the explicit length 4 keeps the string from ending at its first zero byte.
const check_case check_cases[] = {
    {"sound",
     fixture_sql(shipped_schema().sqlite,
                 "INSERT INTO users VALUES (1, 'kim', '$y$j9T$x$y', 'player');"
                 "INSERT INTO activities VALUES (1, 'Run', 5);"
                 "INSERT INTO history VALUES (1, 1, '2026-12-01', 5);"),
     "ok\n"},
    {"no_tables", database_bytes{""},
     "users: no such table\nactivities: no such table\nhistory: no such table\n"},
    {"no_database", database_bytes{std::string(4096, 'x')},
     "\"database/data.db\" is not an SQLite database\n"},
    {"reshaped_tables",
     fixture_sql("CREATE TABLE users (id INTEGER PRIMARY KEY, name, password, role, email);"
                 "CREATE TABLE activities (id INT PRIMARY KEY, name, points);"
                 "CREATE TABLE history (uid, tid, time, pointsGained);"),
     "users: 5 columns, where the service reads 4 by position\n"
     "activities: column 1 (\"id\") is not the INTEGER PRIMARY KEY, so an inserted row gets no "
     "key\n"
     "history: column 2 is \"tid\", not \"taskid\"\n"},
    {"unreadable_rows_and_shared_names",
     fixture_sql(loose_schema,
                 "INSERT INTO users VALUES (1, 'kim', 'x', 'player'), (2, 'kim', 'y', 'admin');"
                 "INSERT INTO activities VALUES (1, 'Run', 5), (2, 'Swim', 'many');"
                 "INSERT INTO history VALUES (1, 1, 't', 5), (1, 1, NULL, 5), (1, 2, 't', NULL);"),
     "users: 2 rows are named \"kim\"; a login reads one of them\n"
     "activities: 1 row the service cannot read; the first, row 2: sql: Scan error on column "
     "index 2, name \"points\": converting text (\"many\") to a int: invalid syntax\n"
     "history: 2 rows the service cannot read; the first, row 2: sql: Scan error on column "
     "index 2, name \"time\": converting NULL to string is unsupported\n"},
    {"corrupt_index",
     fixture_sql(shipped_schema().sqlite,
                 "CREATE INDEX by_name ON activities (name);"
                 "INSERT INTO activities VALUES (1, 'Run', 5), (2, 'Swim', 7);"
                 "PRAGMA writable_schema = ON;"
                 "UPDATE sqlite_schema SET sql = 'CREATE INDEX by_name ON activities (name DESC)'"
                 " WHERE name = 'by_name';"),
     "integrity: row 2 missing from index by_name\n"},
    // The header's count of free pages (bytes 36 to 39), 0 in a fresh file.
    {"wrong_free_page_count", fixture_sql(shipped_schema().sqlite),
     "integrity: Freelist: size is 0 but should be 5\n", 36, std::string("\0\0\0\5", 4)},
};

void PrintTo(const check_case& c, std::ostream* out) { *out << c.name; }

class admin_check : public ::testing::TestWithParam<check_case> {};

TEST_P(admin_check, names_each_problem_on_a_line) {
  const check_case& c = GetParam();
  auto dir = prepared_workdir(c.db);
  ASSERT_TRUE(dir.ok()) << dir.error();
  if (!c.damage.empty()) {
    // Opening for both reading and writing keeps the existing content, where writing alone would
    // truncate the file. The stream is local to this block, so it is flushed and closed before the
    // tool reads the database.
    std::fstream file(database_file(dir->path()), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(c.damage_at));
    // A failed open or seek also shows up here, because a stream in a failed state refuses the
    // write.
    ASSERT_TRUE(file.write(c.damage.data(), std::streamsize(c.damage.size())));
  }

  auto run = run_tool(TALLY_ADMIN, {"check"}, {.workdir = dir->path()});
  ASSERT_TRUE(run.ok()) << run.error();

  // The expected text also picks the stream: a clean result must leave standard error empty, and a
  // list of problems must leave standard output empty.
  if (c.problems == "ok\n") {
    EXPECT_EQ(run->stdout_text, "ok\n");
    EXPECT_EQ(run->stderr_text, "");
    EXPECT_EQ(run->exit_code, 0) << run->ending;
  } else {
    std::string prefixed;
    // Each line gets its own prefix, so no_tables expects three prefixed lines. The whole text is
    // compared, which fixes the order of the problems too.
    for (const std::string& line : lines_of(c.problems)) prefixed += "tally-admin: " + line + "\n";
    EXPECT_EQ(run->stderr_text, prefixed);
    EXPECT_EQ(run->stdout_text, "");
    EXPECT_EQ(run->exit_code, 1) << run->ending;
  }
}

INSTANTIATE_TEST_SUITE_P(cases, admin_check, ::testing::ValuesIn(check_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
