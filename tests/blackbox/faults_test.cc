// Faults from outside the service while it serves: the database file locked
// by another process beyond the busy timeout, the database directory moved
// away and back, and the service killed in the middle of a stream of inserts.
#include <signal.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

// The one task "Run" in a file of the journal mode `journal_mode`.
database_sql one_task_in_journal_mode(std::string_view journal_mode = "DELETE") {
  return fixture_sql(
      "PRAGMA journal_mode = " + std::string(journal_mode) + ";\n" + std::string(activities_schema),
      "INSERT INTO activities VALUES (1, 'Run', 5);");
}

std::string insert_named(const std::string& name) {
  return request_bytes("POST", "/addTask", R"({"name":")" + name + R"(","points":1})");
}

// The status of the answer to `request` on a fresh connection, and how long
// it took; 0 when no answer came.
struct timed_status {
  int status = 0;
  std::string body;
  steady::duration took{};
};

timed_status timed_exchange(const std::string& request) {
  auto start = steady::now();
  auto client = http_client::connect(15s);
  if (!client.ok()) return {};
  auto answer = client->exchange(request);
  if (!answer.ok()) return {0, answer.error(), steady::now() - start};
  return {answer->status, answer->body, steady::now() - start};
}

// ---------------------------------------------------------------------------
// A lock held beyond the busy timeout

class faults : public service_test {
 protected:
  // The service on `db`, with a script beside the page, its connections
  // waiting for a lock within `lock_wait_ms` (the service's 5000 ms when
  // not given).
  void start_with_script(const database_fixture& db,
                         std::optional<std::string> lock_wait_ms = std::nullopt) {
    start_options options{.mode = "test", .lock_wait_ms = std::move(lock_wait_ms)};
    start_service(db, options, [](const fs::path& root) {
      return write_front_end(root,
                             {{"index.html", "<p>tally</p>\n"}, {"app.js", "let points = 5;\n"}});
    });
  }
};

// Only a request that needs the database waits for the lock: the page and
// the static files are served at once meanwhile, and the waiting requests
// fail as a locked database makes them fail (an empty 500 for a listing, a
// bare 304 for an insert) once the busy timeout has passed, here a short
// one that the test gives.
TEST_F(faults, locked_database_stalls_only_the_requests_that_need_it) {
  // A file that waited for the lock would take the whole budget; one served
  // at once takes far less than `quick`, even on a loaded machine.
  constexpr auto budget = 2000ms;
  constexpr auto quick = 1s;
  ASSERT_NO_FATAL_FAILURE(
      start_with_script(one_task_in_journal_mode(), std::to_string(budget.count())));
  auto taken = exclusive_lock::take(database_file(workdir()));
  ASSERT_TRUE(taken.ok()) << taken.error();
  std::optional<exclusive_lock> lock(std::move(taken.value()));

  auto listing = std::async(std::launch::async, timed_exchange, request_bytes("GET", "/getTasks"));
  auto insert = std::async(std::launch::async, timed_exchange, insert_named("locked"));
  int served = 0;
  while (listing.wait_for(0s) != std::future_status::ready) {
    for (const char* target : {"/", "/frontend/app.js"}) {
      auto answer = timed_exchange(request_bytes("GET", target));
      EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
      EXPECT_LT(answer.took, quick) << target << " waited while the database was locked";
      ++served;
    }
    std::this_thread::sleep_for(50ms);
  }
  auto listed = listing.get();
  auto inserted = insert.get();
  lock.reset();

  EXPECT_GE(served, 10) << "files served while a request waited for the lock";
  EXPECT_EQ(listed.status, 500) << listed.body;
  EXPECT_EQ(listed.body, "");
  EXPECT_GE(listed.took, budget);
  EXPECT_EQ(inserted.status, 304) << inserted.body;
  EXPECT_GE(inserted.took, budget);

  // The lock gone, the database serves again, and the refused insert left
  // nothing behind.
  auto again = exchange(insert_named("unlocked"));
  EXPECT_EQ(again.status_line, "HTTP/1.1 200 OK") << again.raw;
  EXPECT_EQ(query("SELECT name FROM activities ORDER BY id"), (rows{{"Run"}, {"unlocked"}}));
}

// ---------------------------------------------------------------------------
// The database directory moved away and back

// While ./database is gone, a connection cannot be opened (a listing fails,
// 500 with "unable to open database file" in its recovery record) and an
// insert cannot be written (304), on a fresh connection as on one the pool
// kept; the page and the files do not need it. Moved back, everything works
// again in the same process.
TEST_F(faults, database_directory_moved_away_and_back) {
  ASSERT_NO_FATAL_FAILURE(start_with_script(one_task_in_journal_mode()));
  const pid_t pid = running_service().pid();
  const fs::path home = workdir() / "database";
  const fs::path away = workdir() / "database.away";

  auto move = [](const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    ASSERT_FALSE(error) << error.message();
  };
  // First with no connection opened yet, then with the pool holding one.
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "with a pooled connection" : "with no connection yet");
    ASSERT_NO_FATAL_FAILURE(move(home, away));
    if (!pooled) {
      auto listing = exchange(request_bytes("GET", "/getTasks"));
      EXPECT_EQ(listing.status_line, "HTTP/1.1 500 Internal Server Error") << listing.raw;
      EXPECT_NE(running_service().stderr_text().find("unable to open database file"),
                std::string::npos)
          << running_service().stderr_text();
    }
    auto insert = exchange(insert_named(pooled ? "gone-pooled" : "gone"));
    EXPECT_EQ(insert.status_line, "HTTP/1.1 304 Not Modified") << insert.raw;
    EXPECT_EQ(exchange(request_bytes("GET", "/")).status, 200);
    EXPECT_EQ(exchange(request_bytes("GET", "/frontend/app.js")).status, 200);
    ASSERT_NO_FATAL_FAILURE(move(away, home));

    auto back = exchange(insert_named(pooled ? "back-pooled" : "back"));
    EXPECT_EQ(back.status_line, "HTTP/1.1 200 OK") << back.raw;
    auto listing = exchange(request_bytes("GET", "/getTasks"));
    EXPECT_EQ(listing.status_line, "HTTP/1.1 200 OK") << listing.raw;
  }
  EXPECT_EQ(query("SELECT name FROM activities ORDER BY id"),
            (rows{{"Run"}, {"back"}, {"back-pooled"}}));
  EXPECT_EQ(running_service().pid(), pid);
}

// ---------------------------------------------------------------------------
// Killed in the middle of inserts

struct journal_case {
  const char* name;
  const char* journal_mode;
};

void PrintTo(const journal_case& c, std::ostream* out) { *out << c.name; }

const journal_case journal_cases[] = {
    {"write_ahead_log", "WAL"},
    {"rollback_journal", "DELETE"},
};

class killed_while_inserting : public ::testing::TestWithParam<journal_case> {};

// SIGKILL leaves the file whole, and every insert answered 200 before it is
// in the file; an insert whose answer never came may be there or not, and
// nothing else is.
TEST_P(killed_while_inserting, keeps_every_acknowledged_insert) {
  constexpr int writers = 8;
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  auto prepared = prepare_workdir(dir->path(), one_task_in_journal_mode(GetParam().journal_mode));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  auto started = service::start(dir->path(), std::string("release"));
  ASSERT_TRUE(started.ok()) << started.error();
  service& svc = started.value();

  std::mutex guard;
  std::set<std::string> acknowledged, unanswered;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      auto client = http_client::connect(5s);
      for (int n = 0; client.ok(); ++n) {
        std::string name = "kill-" + std::to_string(w) + "-" + std::to_string(n);
        auto answer = client->exchange(insert_named(name));
        std::lock_guard lock(guard);
        if (!answer.ok()) {
          unanswered.insert(name);
          return;
        }
        if (answer->status == 200) acknowledged.insert(name);
        ++answered;
      }
    });
  }
  wait_until([&] { return answered >= 300; }, 60s);
  ASSERT_EQ(::kill(svc.pid(), SIGKILL), 0);
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(wait_until([&] { return svc.ended().has_value(); }));
  EXPECT_NE(svc.ended().value_or("").find("signal 9"), std::string::npos);
  EXPECT_GE(acknowledged.size(), 300u);

  expect_no_sanitizer_report(svc);

  // The next connection to open the file rolls back or replays what the
  // service left half done; it may need to write for that.
  const fs::path db = database_file(dir->path());
  auto opened = run_sql(db, "PRAGMA user_version;");
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto check = query_rows(db, "PRAGMA integrity_check");
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(check.value(), (rows{{"ok"}}));
  auto stored = query_rows(db, "SELECT name FROM activities WHERE id > 1");
  ASSERT_TRUE(stored.ok()) << stored.error();
  std::set<std::string> names;
  for (auto& row : stored.value()) names.insert(row.at(0));
  std::size_t lost = 0;
  for (const auto& name : acknowledged) lost += names.contains(name) ? 0 : 1;
  EXPECT_EQ(lost, 0u) << "acknowledged inserts missing after the kill";
  for (const auto& name : names) {
    EXPECT_TRUE(acknowledged.contains(name) || unanswered.contains(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(journals, killed_while_inserting, ::testing::ValuesIn(journal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
