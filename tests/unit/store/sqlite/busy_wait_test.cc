// Waiting for locks: the schedule of retries, the wake-up of one waiter per
// statement end, and locks of another process waited out or given up on
// after the busy budget, on a write-ahead log and on a rollback journal.
#include "store/sqlite/busy_wait.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/sqlite/connection.h"
#include "store_fixture.h"

namespace store {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using steady = std::chrono::steady_clock;
using testing::eventually;
using testing::store_test;

TEST(busy_wait_schedule, grows_to_its_cap_and_stops_at_the_budget) {
  struct schedule_case {
    busy_waiter who;
    int tries;
    steady::duration waited;
    std::optional<microseconds> wait;
  };
  const schedule_case cases[] = {
      {busy_waiter::committing, 0, 0ms, 50us},
      {busy_waiter::committing, 1, 0ms, 100us},
      {busy_waiter::committing, 4, 1ms, 800us},
      {busy_waiter::committing, 5, 2ms, 1000us},
      {busy_waiter::committing, 1000, 3s, 1000us},
      {busy_waiter::queued, 0, 0ms, 5000us},
      {busy_waiter::queued, 1, 5ms, 10000us},
      {busy_waiter::queued, 4, 80ms, 80000us},
      {busy_waiter::queued, 5, 160ms, 100000us},
      {busy_waiter::queued, 1000, 3s, 100000us},
      // The last wait ends when the budget does, and then there is none.
      {busy_waiter::queued, 60, 4970ms, 30000us},
      {busy_waiter::committing, 5000, 4999900us, 100us},
      {busy_waiter::queued, 60, 5000ms, std::nullopt},
      {busy_waiter::committing, 5000, 5001ms, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(busy_wait_before_retry(c.who, c.tries, c.waited), c.wait)
        << (c.who == busy_waiter::committing ? "committing" : "queued") << " after " << c.tries
        << " tries";
  }
}

// Only one connection can take a write lock, so a statement end wakes one
// waiter, not all (waking all had them fight over the lock).
TEST(busy_wait_signal, one_statement_end_wakes_one_waiter) {
  constexpr auto long_wait = std::chrono::duration_cast<microseconds>(60s);
  std::atomic<int> woken{0};
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (wait_for_statement_end(long_wait)) ++woken;
    });
  }
  // Each signal goes out once its waiters are counted (a signal before that
  // is lost), and the next only after the one it woke has returned.
  ASSERT_TRUE(eventually([] { return statement_end_waiters() == 2; }));
  signal_statement_end();
  ASSERT_TRUE(eventually([&] { return woken == 1; }));
  EXPECT_EQ(statement_end_waiters(), 1);
  std::this_thread::sleep_for(200ms);  // time for a second wake-up to show
  EXPECT_EQ(woken, 1) << "one signal woke both waiters";
  signal_statement_end();
  EXPECT_TRUE(eventually([&] { return woken == 2; }));
}

// A child process that opens `path`, begins `begin` when told to, says so,
// and holds the transaction until told to let go (or until the parent
// closes its end), then rolls it back and exits.
class locking_child {
 public:
  // Forks before the parent opens `path`, so that the child inherits no
  // SQLite connection to it.
  locking_child(const std::string& path, const char* begin) {
    int go[2], locked[2];
    if (::pipe(go) != 0 || ::pipe(locked) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go[1]);
      ::close(locked[0]);
      run(path, begin, go[0], locked[1]);
    }
    ::close(go[0]);
    ::close(locked[1]);
    go_ = go[1];
    locked_ = locked[0];
  }
  ~locking_child() {
    ::close(go_);
    ::close(locked_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // Tells the child to lock and waits until it has: false when it could not.
  bool lock() {
    char byte = 'g';
    if (pid_ <= 0 || ::write(go_, &byte, 1) != 1) return false;
    return ::read(locked_, &byte, 1) == 1 && byte == 'y';
  }

  // Tells the child to roll back; it does so soon after.
  void release() {
    char byte = 'r';
    if (::write(go_, &byte, 1) != 1) ADD_FAILURE() << "the locking child is gone";
  }

 private:
  [[noreturn]] static void run(const std::string& path, const char* begin, int go, int locked) {
    char byte = 0;
    if (::read(go, &byte, 1) != 1) ::_exit(1);
    sqlite3* db = nullptr;
    bool held = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
    byte = held ? 'y' : 'n';
    if (::write(locked, &byte, 1) != 1) ::_exit(1);
    if (held) (void)::read(go, &byte, 1);  // the release, or the parent's end closed
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(held ? 0 : 1);
  }

  pid_t pid_ = -1;
  int go_ = -1;
  int locked_ = -1;
};

struct foreign_lock_case {
  const char* name;
  const char* journal_mode;
  const char* begin;  // what the other process runs to lock the file
  // How long after the insert begins the other process lets go of the lock,
  // and the insert outlasts it; none: it holds the lock until the insert has
  // failed.
  std::optional<std::chrono::milliseconds> hold;
  steady::duration shortest, longest;  // how long the insert may take
  std::chrono::milliseconds budget = busy_budget;  // the connector's
};

class foreign_lock : public store_test {};

// The waits run at once, each on a file of its own. An insert that gave up
// after the service's 5 s budget is done before 7 s even on a loaded
// machine, one with a budget of 300 ms well within 3 s; one that outlasted
// a lock of 1 s took that second at least.
TEST_F(foreign_lock, is_waited_out_or_given_up_on_after_the_budget) {
  const foreign_lock_case cases[] = {
      {"write-ahead log, 1 s", "WAL", "BEGIN IMMEDIATE", 1000ms, 1000ms, 3000ms},
      {"rollback journal, 1 s", "DELETE", "BEGIN EXCLUSIVE", 1000ms, 1000ms, 3000ms},
      {"write-ahead log, past the budget", "WAL", "BEGIN IMMEDIATE", std::nullopt, 4500ms, 7000ms},
      {"rollback journal, past a short budget", "DELETE", "BEGIN EXCLUSIVE", std::nullopt, 300ms,
       3000ms, 300ms},
  };
  constexpr std::size_t n = std::size(cases);
  std::vector<std::string> paths;
  std::vector<std::unique_ptr<locking_child>> children;
  for (std::size_t i = 0; i < n; ++i) {
    paths.push_back((dir() / ("data" + std::to_string(i) + ".db")).string());
    ASSERT_NO_FATAL_FAILURE(run_sql(paths[i], std::string("PRAGMA journal_mode = ") +
                                                  cases[i].journal_mode +
                                                  "; CREATE TABLE t (x INTEGER);"));
    children.push_back(std::make_unique<locking_child>(paths[i], cases[i].begin));
  }
  // The connection opens and reads the schema before the lock, so that the
  // insert meets the lock in its step, where the store's handler waits.
  std::vector<std::unique_ptr<database>> dbs;
  std::vector<prepared_statement> inserts(n);
  for (std::size_t i = 0; i < n; ++i) {
    dbs.push_back(std::make_unique<database>(std::make_unique<sqlite_connector>(
        paths[i], missing_file::create, log_on_close::keep, cases[i].budget)));
    ASSERT_TRUE(dbs[i]->prepare("INSERT INTO t VALUES (1)", inserts[i]).ok()) << cases[i].name;
  }
  for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(children[i]->lock()) << cases[i].name;

  struct outcome {
    text::status inserted;
    steady::duration took;
  };
  std::vector<std::future<outcome>> outcomes;
  for (std::size_t i = 0; i < n; ++i) {
    outcomes.push_back(std::async(
        std::launch::async, [&insert = inserts[i], &child = *children[i], hold = cases[i].hold] {
          auto start = steady::now();
          std::jthread releaser;
          if (hold) {
            releaser = std::jthread([&child, at = start + *hold] {
              std::this_thread::sleep_until(at);
              child.release();
            });
          }
          text::status inserted = insert.execute({});
          auto took = steady::now() - start;
          if (!hold) child.release();
          return outcome{inserted, took};
        }));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const foreign_lock_case& c = cases[i];
    outcome o = outcomes[i].get();
    auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(o.took).count();
    if (c.hold) {
      EXPECT_TRUE(o.inserted.ok()) << c.name << ": " << o.inserted.text();
    } else {
      EXPECT_EQ(o.inserted.text(), "database is locked") << c.name;
    }
    EXPECT_GE(o.took, c.shortest) << c.name << ": took " << took_ms << " ms";
    EXPECT_LE(o.took, c.longest) << c.name << ": took " << took_ms << " ms";
  }
}

}  // namespace
}  // namespace store
