// tally-admin backup: a copy of the database taken while it is written is
// the database at one moment, complete and sound on its own, and restored
// as README.md says, the service serves it.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admin_files.h"
#include "service_fixture.h"
#include "tool_run.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;

// Inserts completions into `file` on a thread of its own, one transaction
// each, with uid counting up from `first`, until stopped; committed() is the
// uid of the last insert known to be committed.
class inserting_load {
 public:
  inserting_load(const fs::path& file, std::int64_t first) : committed_(first - 1) {
    thread_ = std::thread([this, file] { run(file); });
  }
  ~inserting_load() { stop(); }

  std::int64_t committed() const { return committed_.load(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& failure() const { return failure_; }

 private:
  void run(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_busy_timeout(db, 5000) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO history VALUES (?, 1, 'later', 1)", -1, &insert,
                           nullptr) != SQLITE_OK) {
      failure_ = sqlite3_errmsg(db);
    }
    while (failure_.empty() && !stopping_) {
      sqlite3_bind_int64(insert, 1, committed_ + 1);
      if (sqlite3_step(insert) != SQLITE_DONE) failure_ = sqlite3_errmsg(db);
      sqlite3_reset(insert);
      if (failure_.empty()) ++committed_;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }

  std::atomic<std::int64_t> committed_;
  std::atomic<bool> stopping_ = false;
  std::string failure_;
  std::thread thread_;
};

// The file spans many of the backup's steps, and every step meets a commit.
TEST(admin_backup, a_copy_taken_during_inserts_holds_every_row_committed_before_it) {
  constexpr std::int64_t rows_before = 20000;
  auto dir = prepared_workdir(
      wal_database("INSERT INTO activities VALUES (1, 'Run', 5);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                   "WHERE i < 20000) INSERT INTO history "
                   "SELECT i, 1, printf('%0100d', i), 1 FROM n;"));
  ASSERT_TRUE(dir.ok()) << dir.error();
  const fs::path& root = dir->path();
  fs::create_directory(root / "backups");

  inserting_load load(database_file(root), rows_before + 1);
  ASSERT_TRUE(wait_until([&] { return load.committed() > rows_before + 50; }));
  std::int64_t committed_before = load.committed();
  auto run = run_tool(TALLY_ADMIN, {"backup", "backups/data.db"}, {.workdir = root});
  std::int64_t committed_after = load.committed();
  load.stop();
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(load.failure(), "");

  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  EXPECT_TRUE(run->stdout_text.starts_with(R"(copied "database/data.db" to "backups/data.db" ()"))
      << run->stdout_text;
  EXPECT_EQ(run->stderr_text, "");
  EXPECT_GT(committed_after, committed_before);  // the load went on meanwhile
  // One file, private to its owner: no temporary file, log or journal.
  EXPECT_EQ(names_in(root / "backups"), (std::set<std::string>{"data.db"}));
  EXPECT_EQ(fs::status(root / "backups/data.db").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  fs::path copy = root / "backups/data.db";
  EXPECT_EQ(query_rows(copy, "PRAGMA integrity_check").value(), (rows{{"ok"}}));
  EXPECT_EQ(query_rows(copy, "PRAGMA journal_mode").value(), (rows{{"wal"}}));
  // One moment of the file: every uid up to the last one, none missing.
  auto counted = query_rows(copy, "SELECT count(*) = max(uid), max(uid) FROM history");
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ(counted.value()[0][0], "1");
  EXPECT_GE(std::stoll(counted.value()[0][1]), committed_before);
}

// The daily round on the service's file in WAL mode, held open as the
// service holds it: a backup, a check of the copy, and the next day's
// backup over it. The check leaves the copy a single file, so that the
// next backup may replace it.
TEST(admin_backup, backs_up_checks_the_copy_and_replaces_it_the_next_time) {
  auto dir = prepared_workdir(wal_database("INSERT INTO activities VALUES (1, 'Run', 5);"));
  ASSERT_TRUE(dir.ok()) << dir.error();
  const fs::path& root = dir->path();
  auto service_like = holding_process::start(database_file(root));
  ASSERT_TRUE(service_like.ok()) << service_like.error();
  fs::create_directory(root / "backups");
  const fs::path copy = root / "backups/data.db";
  auto admin = [&](std::vector<std::string> args) {
    auto run = run_tool(TALLY_ADMIN, args, {.workdir = root});
    EXPECT_TRUE(run.ok()) << run.error();
    if (!run.ok()) return std::string();
    EXPECT_EQ(run->exit_code, 0) << args[0] << ": " << run->stderr_text;
    return run->stdout_text;
  };

  EXPECT_EQ(admin({"backup", "backups/data.db"}),
            "copied \"database/data.db\" to \"backups/data.db\" (4 pages)\n");
  EXPECT_EQ(admin({"--database", "backups/data.db", "check"}), "ok\n");
  EXPECT_EQ(names_in(root / "backups"), (std::set<std::string>{"data.db"}));
  ASSERT_TRUE(run_sql(database_file(root), "INSERT INTO activities VALUES (2, 'Swim', 7);").ok());
  ino_t first_copy = state_of(copy).inode;

  EXPECT_EQ(admin({"backup", "--replace", "backups/data.db"}),
            "copied \"database/data.db\" to \"backups/data.db\" (4 pages)\n");
  EXPECT_EQ(names_in(root / "backups"), (std::set<std::string>{"data.db"}));
  EXPECT_NE(state_of(copy).inode, first_copy);
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(query_rows(copy, "SELECT name FROM activities ORDER BY id").value(),
            (rows{{"Run"}, {"Swim"}}));
  EXPECT_EQ(query_rows(copy, "PRAGMA journal_mode").value(), (rows{{"wal"}}));
  EXPECT_EQ(admin({"--database", "backups/data.db", "check"}), "ok\n");
}

// README.md's restore, command for command.
TEST(admin_backup, a_restored_copy_serves_what_the_service_had_stored) {
  auto dir = prepared_workdir(wal_database(""));
  ASSERT_TRUE(dir.ok()) << dir.error();
  const fs::path& root = dir->path();
  std::optional<service> running;
  auto add_task = [](std::string_view name) {
    auto client = http_client::connect();
    if (!client.ok()) return 0;
    auto answer = client->exchange(
        request_bytes("POST", "/addTask", R"({"name":")" + std::string(name) + R"(","points":5})"));
    return answer.ok() ? answer->status : 0;
  };
  {
    auto started = service::start(root, start_options{});
    ASSERT_TRUE(started.ok()) << started.error();
    running.emplace(std::move(started.value()));
  }
  // The shell's part of README.md, as written there.
  auto shell = [&](const char* commands) {
    auto run = run_tool("/bin/sh", {"-c", commands}, {.workdir = root});
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << commands << ": " << run->stderr_text;
  };
  ASSERT_EQ(add_task("Run"), 200);
  ASSERT_NO_FATAL_FAILURE(shell("mkdir -p backups"));
  auto backup = run_tool("/bin/sh", {"-c", "\"$0\" backup backups/data-$(date +%F).db", TALLY_ADMIN},
                         {.workdir = root});
  ASSERT_TRUE(backup.ok()) << backup.error();
  ASSERT_EQ(backup->exit_code, 0) << backup->stderr_text;
  ASSERT_EQ(add_task("Swim"), 200);  // after the backup: gone with the restore
  running.reset();                   // the service stopped

  ASSERT_NO_FATAL_FAILURE(shell("rm -f database/data.db-wal database/data.db-shm"));
  ASSERT_NO_FATAL_FAILURE(shell("cp backups/data-*.db database/data.db"));  // the one copy
  auto check = run_tool(TALLY_ADMIN, {"check"}, {.workdir = root});
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(check->stdout_text, "ok\n");
  EXPECT_EQ(check->exit_code, 0);

  auto started = service::start(root, start_options{});
  ASSERT_TRUE(started.ok()) << started.error();
  auto client = http_client::connect();
  ASSERT_TRUE(client.ok()) << client.error();
  auto listing = client->exchange(request_bytes("GET", "/getTasks"));
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_NE(listing->body.find("\"Run\""), std::string::npos) << listing->body;
  EXPECT_EQ(listing->body.find("\"Swim\""), std::string::npos) << listing->body;
}

}  // namespace
}  // namespace tally::blackbox
