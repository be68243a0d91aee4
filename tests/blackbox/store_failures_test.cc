// How the database's failures reach the clients and the console through the
// catalogue: a file that is no database, a file that may only be read, a file
// that another process keeps locked, and the connections a burst leaves open.
// A failed listing is an empty 500 with the database's text in the recovery
// record on standard error; a failed insert is a bare 304.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "held_clients.h"
#include "service_fixture.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

const std::string insert_request =
    request_bytes("POST", "/addTask", R"({"name":"Swim","points":3})");

// How long a request waits for a locked file, and how long it may take at
// the most on a loaded machine without an unbounded wait passing.
struct busy_window {
  steady::duration shortest, longest;
};
// The service's own busy timeout, 5000 ms.
constexpr busy_window service_busy_wait{4500ms, 9s};
// The test-only budget that the tests of the other behaviours give the
// service, so that they need not wait its whole 5000 ms.
constexpr const char* short_budget_ms = "300";
constexpr busy_window short_busy_wait{300ms, 3s};

bool has_whole_line(std::string_view text, std::string_view line) {
  auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void expect_empty_500(const response& answer) {
  expect_answer(answer, "HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"}, "");
}

void expect_bare_304(const response& answer) {
  expect_answer(answer, "HTTP/1.1 304 Not Modified", {}, "");
}

// An answer read on a connection of its own, and how long it took.
struct timed_answer {
  result<response> answer = failure{"no answer"};
  steady::duration took{};
};

timed_answer timed_exchange(const std::string& request) {
  auto start = steady::now();
  auto client = http_client::connect(15s);
  if (!client.ok()) return {failure{client.error()}, {}};
  auto answer = client->exchange(request);
  return {std::move(answer), steady::now() - start};
}

// How many of the process's file descriptors are open on `file`.
std::size_t descriptors_on(pid_t pid, const fs::path& file) {
  std::error_code error;
  auto target = fs::canonical(file, error);
  if (error) return 0;
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code gone;  // a descriptor may close while it is looked at
    auto link = fs::read_symlink(it->path(), gone);
    if (!gone && link == target) ++count;
  }
  return count;
}

class database_failure : public service_test {
 protected:
  // Expects the recovery record of a failed request to carry `text` as its
  // failure text, a line of its own.
  void expect_recovery_text(std::string_view text) {
    auto& svc = running_service();
    EXPECT_TRUE(wait_until([&] { return has_whole_line(svc.stderr_text(), text); }))
        << "no line \"" << text << "\" on standard error:\n"
        << svc.stderr_text();
  }
};

TEST_F(database_failure, text_file_as_database_fails_listing_and_insert) {
  const std::string text = "activities: Run 5, Swim 3\n";
  ASSERT_NO_FATAL_FAILURE(start_service(database_bytes{text}, "release"));

  expect_empty_500(exchange(request_bytes("GET", "/getTasks")));
  expect_recovery_text("file is not a database");
  expect_bare_304(exchange(insert_request));
  expect_log_line(304, "POST", "/addTask");

  std::ifstream file(database_file(workdir()), std::ios::binary);
  std::string left((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(left, text);
}

TEST_F(database_failure, read_only_file_serves_reads_and_refuses_inserts) {
  // File modes do not bind root, so as root the service runs unprivileged.
  bool as_root = ::geteuid() == 0;
  ASSERT_NO_FATAL_FAILURE(start_service(
      one_task(), "release", as_root ? std::optional(unprivileged_user{}) : std::nullopt));
  // The service opens the file at its first request, not before.
  std::error_code error;
  fs::permissions(database_file(workdir()), fs::perms(0444), error);
  ASSERT_FALSE(error) << error.message();
  if (!as_root && ::access(database_file(workdir()).c_str(), W_OK) == 0) {
    GTEST_SKIP() << "this user may write a file of mode 0444";
  }

  auto listed = exchange(request_bytes("GET", "/getTasks"));
  expect_answer(listed, "HTTP/1.1 200 OK", json_fields(one_task_listing), one_task_listing);
  expect_bare_304(exchange(insert_request));

  EXPECT_EQ(query("SELECT id, name, points FROM activities"), (rows{{"1", "Run", "5"}}));
  auto again = exchange(request_bytes("GET", "/getTasks"));
  EXPECT_EQ(again.status_line, "HTTP/1.1 200 OK") << again.raw;
}

class locked_database : public database_failure {
 protected:
  void take_lock() {
    auto taken = exclusive_lock::take(database_file(workdir()));
    ASSERT_TRUE(taken.ok()) << taken.error();
    lock_.emplace(std::move(taken.value()));
  }
  void release_lock() { lock_.reset(); }

  static void expect_busy_wait(const timed_answer& timed, const busy_window& window,
                               std::string_view what) {
    EXPECT_GE(timed.took, window.shortest) << what << " did not wait for the lock";
    EXPECT_LE(timed.took, window.longest) << what << " waited beyond the busy timeout";
  }

 private:
  std::optional<exclusive_lock> lock_;
};

// With no connection in the pool, each request opens one, whose set-up waits
// for the lock as long as the busy timeout allows: the service's 5000 ms,
// which the test-only budget does not change outside test mode.
TEST_F(locked_database, insert_and_listing_fail_after_the_busy_timeout) {
  ASSERT_NO_FATAL_FAILURE(
      start_service(one_task(), start_options{.mode = "release", .lock_wait_ms = short_budget_ms}));
  ASSERT_NO_FATAL_FAILURE(take_lock());

  auto insert = std::async(std::launch::async, timed_exchange, insert_request);
  auto listing = timed_exchange(request_bytes("GET", "/getTasks"));
  auto inserted = insert.get();
  release_lock();

  ASSERT_TRUE(inserted.answer.ok()) << inserted.answer.error();
  expect_bare_304(inserted.answer.value());
  expect_busy_wait(inserted, service_busy_wait, "the insert");
  ASSERT_TRUE(listing.answer.ok()) << listing.answer.error();
  expect_empty_500(listing.answer.value());
  expect_busy_wait(listing, service_busy_wait, "the listing");
  expect_recovery_text("database is locked");
  EXPECT_EQ(query("SELECT id, name, points FROM activities"), (rows{{"1", "Run", "5"}}));

  // Nothing of the failure stays behind once the lock is gone.
  auto next = exchange(insert_request);
  EXPECT_EQ(next.status_line, "HTTP/1.1 200 OK") << next.raw;
  EXPECT_EQ(query("SELECT name FROM activities WHERE id = 2"), (rows{{"Swim"}}));
}

// An idle connection compiles the listing without touching the file; the
// lock stops its first step. A failed step is no end of the rows (a 200
// would pass a cut-short catalogue off as the whole one): the request fails,
// 500 with the step's error in the recovery record.
TEST_F(locked_database, listing_on_a_pooled_connection_fails_at_the_failed_step) {
  ASSERT_NO_FATAL_FAILURE(
      start_service(one_task(), start_options{.mode = "test", .lock_wait_ms = short_budget_ms}));
  auto warm = exchange(request_bytes("GET", "/getTasks"));
  ASSERT_EQ(warm.status, 200) << warm.raw;
  ASSERT_NO_FATAL_FAILURE(take_lock());

  auto listing = timed_exchange(request_bytes("GET", "/getTasks"));
  release_lock();

  ASSERT_TRUE(listing.answer.ok()) << listing.answer.error();
  expect_answer(listing.answer.value(), "HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"},
                "");
  expect_busy_wait(listing, short_busy_wait, "the listing");
  const std::string errors = running_service().stderr_text();
  EXPECT_NE(errors.find("[Recovery]"), std::string::npos) << errors;
  EXPECT_NE(errors.find("\ndatabase is locked\n"), std::string::npos) << errors;
}

class connection_pool : public service_test {};

// The lock holds every request of the burst inside the database at once, so
// each must have a connection of its own; once they are done, at most two
// connections stay open.
TEST_F(connection_pool, burst_opens_a_connection_per_request_and_keeps_two) {
  constexpr std::size_t clients = 32;
  ASSERT_NO_FATAL_FAILURE(start_service(one_task(), "release"));
  const fs::path db = database_file(workdir());
  const pid_t pid = running_service().pid();
  auto taken = exclusive_lock::take(db);
  ASSERT_TRUE(taken.ok()) << taken.error();
  std::optional<exclusive_lock> lock(std::move(taken.value()));

  auto burst = tally::testing::burst_behind_lock(
      clients, listing_after, [&] { return descriptors_on(pid, db); }, [&] { lock.reset(); });

  ASSERT_NO_FATAL_FAILURE(expect_one_task_listings(burst.answers));
  EXPECT_EQ(burst.most_open, clients) << "connections open on the database during the burst";
  std::size_t still_open = 0;
  EXPECT_TRUE(wait_until([&] { return (still_open = descriptors_on(pid, db)) <= 2; }))
      << still_open << " connections stay open on the database";
}

}  // namespace
}  // namespace tally::blackbox
