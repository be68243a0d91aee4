// What tally-admin refuses: each refusal ends with one line on standard
// error (a hint at --help after it for a wrong command line), a non-zero
// status, nothing on standard output, and the working directory exactly as
// it was: no database file made, no row changed. (The refusals of backup
// are in admin_backup_test.cc.)
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "admin_files.h"
#include "service_fixture.h"
#include "tool_run.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;

// The shipped tables with one user, one activity and one completion.
const database_sql with_alex =
    fixture_sql(shipped_schema().sqlite,
                "INSERT INTO users VALUES (1, 'alex', '$y$j9T$stored$hash', 'admin');"
                "INSERT INTO activities VALUES (1, 'Run', 5);"
                "INSERT INTO history VALUES (1, 1, '2026-12-01T07:00:00Z', 5);");
// Has no users table, so the commands on users fail at their first query of it, whether they read
// or write.
const database_sql catalogue_only = fixture_sql(activities_schema);
// The time column is declared without NOT NULL, so the row can hold the NULL that the export
// cannot turn into a string.
const database_sql null_time = fixture_sql(
    "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
    "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);",
    "INSERT INTO history VALUES (1, 1, NULL, 5);");

// The cases fill these fields by position, so a new field belongs at the end, with a default; put
// in the middle, it would shift the values of the cases already written. A case that stops early
// takes the defaults for the rest: no extra environment and no extra files.
struct refusal_case {
  const char* name;
  database_fixture db;
  std::vector<std::string> args;
  std::string input = {};
  int exit_code = 1;
  std::string error = {};  // all of standard error
  std::vector<std::string> environment = {};
  // Files beside ./database, and what they hold.
  std::map<std::string, std::string> files = {};
};

// Follows the quoted path and a space, and brings the closing line feed. It must stay above
// refusal_cases: objects in one source file are initialized in order of definition, and the array
// copies this text while it is being built. The same holds for help_hint and the databases above.
const std::string no_file =
    "(tally-admin makes none: make it from database/schema.sql, or name another with "
    "--database)\n";

// Expected only with status 2, where the command line itself is wrong; the cases with status 1 end
// after their own message.
const std::string help_hint = "Try 'tally-admin --help' for every command.\n";

// Each case is wrong in one respect, so that the message can be put down to it. Where a password
// could be asked for, the input mostly holds a good one, so its absence cannot be the cause.
// "empty_password" and "no_password" differ by one byte: a lone line feed is an empty line and so
// an empty password, while no input at all is no password. "missing_named_file" has a usable
// database at the default path, which shows that the tool does not fall back on it when --database
// names another.
const refusal_case refusal_cases[] = {
    {"missing_database_file",
     no_database_dir{},
     {"users", "list"},
     "",
     1,
     "tally-admin: no database file at \"database/data.db\" " + no_file},
    {"missing_named_file",
     with_alex,
     {"--database", "old.db", "check"},
     "",
     1,
     "tally-admin: no database file at \"old.db\" " + no_file},
    {"missing_table_on_read",
     catalogue_only,
     {"users", "list"},
     "",
     1,
     "tally-admin: no such table: users\n"},
    {"missing_table_on_write",
     catalogue_only,
     {"users", "set-role", "kim", "admin"},
     "",
     1,
     "tally-admin: no such table: users\n"},
    {"missing_table_before_the_password",
     catalogue_only,
     {"users", "add", "kim", "player"},
     "Kim-Pass-1\n",
     1,
     "tally-admin: no such table: users\n"},
    {"unknown_user_password",
     with_alex,
     {"users", "set-password", "kim"},
     "Kim-Pass-1\n",
     1,
     "tally-admin: no user named \"kim\"\n"},
    {"unknown_user_role",
     with_alex,
     {"users", "set-role", "kim", "admin"},
     "",
     1,
     "tally-admin: no user named \"kim\"\n"},
    {"unknown_user_removed",
     with_alex,
     {"users", "remove", "kim"},
     "",
     1,
     "tally-admin: no user named \"kim\"\n"},
    {"duplicate_name",
     with_alex,
     {"users", "add", "alex", "player"},
     "Alex-Pass-1\n",
     1,
     "tally-admin: a user named \"alex\" exists already\n"},
    {"empty_name",
     with_alex,
     {"users", "add", "", "player"},
     "Kim-Pass-1\n",
     1,
     "tally-admin: a user name cannot be empty\n"},
    {"name_with_a_line_feed",
     with_alex,
     {"users", "add", "kim\nlee", "player"},
     "Kim-Pass-1\n",
     1,
     "tally-admin: a user name may hold printable characters only: \"kim\\nlee\"\n"},
    {"empty_role",
     with_alex,
     {"users", "set-role", "alex", ""},
     "",
     1,
     "tally-admin: a role cannot be empty\n"},
    {"empty_password",
     with_alex,
     {"users", "add", "kim", "player"},
     "\n",
     1,
     "tally-admin: an empty password is refused\n"},
    {"no_password",
     with_alex,
     {"users", "set-password", "alex"},
     "",
     1,
     "tally-admin: no password on standard input\n"},
    {"postgres_in_use",
     with_alex,
     {"users", "list"},
     "",
     1,
     "tally-admin: TALLY_DATABASE_URL is set, so the service keeps its data in PostgreSQL, which "
     "tally-admin does not manage: there, add users with psql as README.md shows, back up with "
     "pg_dump, and check with psql; --database names a SQLite file to work on anyway\n",
     {"TALLY_DATABASE_URL=postgresql://tally@localhost/tally"}},
    {"export_of_an_unreadable_row",
     null_time,
     {"export", "history"},
     "",
     1,
     "tally-admin: sql: Scan error on column index 3, name \"time\": converting NULL to string "
     "is unsupported\n"},
    {"unknown_command",
     with_alex,
     {"frob"},
     "",
     2,
     "tally-admin: unknown command \"frob\"\n" + help_hint},
    {"missing_operand",
     with_alex,
     {"users", "add", "kim"},
     "",
     2,
     "tally-admin: usage: tally-admin users add NAME ROLE\n" + help_hint},
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class admin_refusals : public ::testing::TestWithParam<refusal_case> {};

// Runs once for each entry of refusal_cases, with a working directory prepared anew, so no case
// sees what another did.
TEST_P(admin_refusals, say_why_and_change_nothing) {
  const refusal_case& c = GetParam();
  auto dir = prepared_workdir(c.db);
  ASSERT_TRUE(dir.ok()) << dir.error();
  const fs::path& root = dir->path();
  for (const auto& [name, text] : c.files) std::ofstream(root / name) << text;
  // Taken once the database and the extra files are in place and before the tool starts; any later
  // difference then comes from the run. With no_database_dir it also shows up a database the tool
  // made for itself.
  auto before = snapshot(root);

  // The tool starts in the prepared directory, so relative paths such as "database/data.db" and
  // "old.db" lead into the tree that the snapshot covers.
  auto run = run_tool(TALLY_ADMIN, c.args,
                      {.workdir = root, .input = c.input, .environment = c.environment});
  ASSERT_TRUE(run.ok()) << run.error();

  // The error is compared whole, so a second line, a missing line feed or a warning before the
  // message fails the case.
  expect_refused_leaving_all_as_it_was(run.value(), c.exit_code, c.error, root, before);
}

// The name becomes the end of the test's name, as in
// cases/admin_refusals.say_why_and_change_nothing/empty_role. GoogleTest accepts letters, digits
// and underscores there and needs each name to be unique.
INSTANTIATE_TEST_SUITE_P(cases, admin_refusals, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
