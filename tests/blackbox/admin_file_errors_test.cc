// When tally-admin cannot use the database file, its one line names the
// file and the cause: no SQLite database, a read-only file system, a file
// or a directory the user may not read or write. Nothing is left behind.
// The read-only file system is a read-only bind mount in a mount namespace
// of the run's own, and the user who may not is nobody: both need root,
// and the cases skip without it.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin_files.h"
#include "service_fixture.h"
#include "tool_run.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;

// How the tool is run.
enum class runner {
  plain,
  on_a_read_only_mount,  // ./database mounted read-only
  as_nobody,             // uid and gid 65534, the files root's
};

struct file_error_case {
  const char* name;
  database_fixture db;
  std::vector<std::string> args;
  runner how;
  std::string error;  // without "tally-admin: " and the line feed
  fs::perms mode = fs::perms(0644);  // of ./database/data.db
};

const std::string kim = "INSERT INTO users VALUES (1, 'kim', '$y$j9T$stored$hash', 'player');";
const database_sql rollback_journal = fixture_sql(shipped_schema().sqlite, kim);
const database_sql write_ahead_log = wal_database(kim);
const std::string wal_needs =
    "in WAL mode SQLite makes its -wal and -shm beside it, which \"database\" cannot hold: ";

const file_error_case file_error_cases[] = {
    {"not_a_database", database_bytes{"a list of chores\n"}, {"users", "list"}, runner::plain,
     "\"database/data.db\" is not an SQLite database"},
    {"a_directory", rollback_journal, {"--database", "database", "export", "history"},
     runner::plain, "\"database\" is a directory, not a database file"},
    {"read_only_file_system_to_read_a_wal_file", write_ahead_log, {"users", "list"},
     runner::on_a_read_only_mount, "cannot read \"database/data.db\": " + wal_needs +
     "read-only file system"},
    {"read_only_file_system_to_check_a_wal_file", write_ahead_log, {"check"},
     runner::on_a_read_only_mount, "cannot read \"database/data.db\": " + wal_needs +
     "read-only file system"},
    {"read_only_file_system_to_write", rollback_journal, {"users", "remove", "kim"},
     runner::on_a_read_only_mount, "cannot write \"database/data.db\": read-only file system"},
    {"unreadable_file", rollback_journal, {"users", "list"}, runner::as_nobody,
     "cannot read \"database/data.db\": permission denied", fs::perms(0600)},
    {"unwritable_file", rollback_journal, {"users", "set-role", "kim", "admin"}, runner::as_nobody,
     "cannot write \"database/data.db\": permission denied"},
    {"wal_file_in_a_directory_nobody_may_write", write_ahead_log, {"users", "list"},
     runner::as_nobody, "cannot read \"database/data.db\": " + wal_needs + "permission denied"},
};

void PrintTo(const file_error_case& c, std::ostream* out) { *out << c.name; }

// The program and arguments that run tally-admin with `args` as `how` says.
std::vector<std::string> command_line(runner how, const std::vector<std::string>& args) {
  std::vector<std::string> line;
  if (how == runner::on_a_read_only_mount) {
    line = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
            "mount --bind database database && mount -o remount,ro,bind database && "
            "exec \"$0\" \"$@\""};
  } else if (how == runner::as_nobody) {
    line = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  line.push_back(TALLY_ADMIN);
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

class admin_file_errors : public ::testing::TestWithParam<file_error_case> {};

TEST_P(admin_file_errors, name_the_file_and_the_cause) {
  const file_error_case& c = GetParam();
  if (c.how != runner::plain && ::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto dir = prepared_workdir(c.db);
  ASSERT_TRUE(dir.ok()) << dir.error();
  const fs::path& root = dir->path();
  ASSERT_TRUE(open_to_others(root).ok());
  fs::permissions(database_file(root), c.mode);
  if (c.how == runner::on_a_read_only_mount) {
    auto probe = run_tool("/usr/bin/unshare", {"-m", "/bin/true"});
    if (!probe.ok() || probe->exit_code != 0) GTEST_SKIP() << "no mount namespace here";
  }
  auto before = snapshot(root);

  std::vector<std::string> line = command_line(c.how, c.args);
  auto run = run_tool(line[0], {line.begin() + 1, line.end()}, {.workdir = root});
  ASSERT_TRUE(run.ok()) << run.error();

  expect_refused_leaving_all_as_it_was(run.value(), 1, "tally-admin: " + c.error + "\n", root, before);
}

INSTANTIATE_TEST_SUITE_P(cases, admin_file_errors, ::testing::ValuesIn(file_error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
