// tally-admin's read commands on a database in WAL mode: they leave no log
// or index of their own beside the file, so that a copy checked after a
// backup stays a single file; and they work while another connection holds
// the file open, whose log and index stay where they are.
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "admin_files.h"
#include "service_fixture.h"
#include "tool_run.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> read_commands[] = {
    {"users", "list"},
    {"export", "history"},
    {"export", "--format", "json", "activities"},
    {"check"},
};

const database_sql with_kim =
    wal_database("INSERT INTO users VALUES (1, 'kim', '$y$j9T$stored$hash', 'player');");

class admin_read_commands : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(admin_read_commands, leave_no_log_behind) {
  auto dir = prepared_workdir(with_kim);
  ASSERT_TRUE(dir.ok()) << dir.error();
  ASSERT_EQ(names_in(dir->path() / "database"), (std::set<std::string>{"data.db"}));

  auto run = run_tool(TALLY_ADMIN, GetParam(), {.workdir = dir->path()});
  ASSERT_TRUE(run.ok()) << run.error();

  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  EXPECT_EQ(names_in(dir->path() / "database"), (std::set<std::string>{"data.db"}));
}

TEST_P(admin_read_commands, work_beside_a_connection_that_holds_the_file) {
  auto dir = prepared_workdir(with_kim);
  ASSERT_TRUE(dir.ok()) << dir.error();
  fs::path file = database_file(dir->path());
  auto holder = holding_process::start(file);
  ASSERT_TRUE(holder.ok()) << holder.error();
  const std::set<std::string> held = {"data.db", "data.db-shm", "data.db-wal"};
  ASSERT_EQ(names_in(file.parent_path()), held);

  auto run = run_tool(TALLY_ADMIN, GetParam(), {.workdir = dir->path()});
  ASSERT_TRUE(run.ok()) << run.error();

  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  EXPECT_EQ(names_in(file.parent_path()), held);
  EXPECT_TRUE(holder->read_again().ok());
}

INSTANTIATE_TEST_SUITE_P(commands, admin_read_commands, ::testing::ValuesIn(read_commands),
                         [](const auto& info) {
                           std::string name;
                           for (const std::string& word : info.param) {
                             for (char c : word) {
                               if (std::isalnum(c)) name += c;
                             }
                             name += '_';
                           }
                           return name.substr(0, name.size() - 1);
                         });

}  // namespace
}  // namespace tally::blackbox
