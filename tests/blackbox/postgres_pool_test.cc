// The service's sessions on a PostgreSQL server: never more than the pool's
// bound (TALLY_DATABASE_POOL), kept once opened, idle ones closed down to two
// after TALLY_DATABASE_IDLE_SECONDS and old ones renewed after
// TALLY_DATABASE_AGE_SECONDS; a request that finds every session busy waits
// 5000 ms at the most, then fails as any store failure of its endpoint does;
// a session the server ends costs the one request that meets it.
#include <libpq-fe.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "held_clients.h"
#include "service_fixture.h"

namespace tally::blackbox {
namespace {

using steady = std::chrono::steady_clock;

// A session of the test's own that holds an ACCESS EXCLUSIVE lock on a
// table, so that every statement of another session on it waits, until
// release() or destruction rolls the transaction back.
class table_lock {
 public:
  // Fails with the server's message when it cannot connect or lock.
  static result<table_lock> take(const std::string& conninfo, std::string_view table) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> session(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (PQstatus(session.get()) != CONNECTION_OK) {
      return failure{std::string("cannot connect: ") + PQerrorMessage(session.get())};
    }
    const std::string sql = "BEGIN; LOCK TABLE " + std::string(table) + " IN ACCESS EXCLUSIVE MODE";
    PGresult* locked = PQexec(session.get(), sql.c_str());
    bool ok = PQresultStatus(locked) == PGRES_COMMAND_OK;
    PQclear(locked);
    if (!ok) return failure{std::string("cannot lock: ") + PQerrorMessage(session.get())};
    return table_lock(session.release());
  }

  table_lock(table_lock&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
  table_lock& operator=(table_lock&&) = delete;
  ~table_lock() { release(); }

  // Rolls back and closes the session; later calls do nothing.
  void release() {
    if (session_ == nullptr) return;
    PQclear(PQexec(session_, "ROLLBACK"));
    PQfinish(std::exchange(session_, nullptr));
  }

 private:
  explicit table_lock(PGconn* session) : session_(session) {}

  PGconn* session_ = nullptr;
};

// The service's sessions are those of its application name; the test's own
// (the lock's, the queries') have none.
constexpr std::string_view service_session_filter =
    " FROM pg_stat_activity WHERE datname = current_database() AND application_name = 'tally'";

const std::string listing_request = request_bytes("GET", "/getTasks");
const std::string insert_request =
    request_bytes("POST", "/addTask", R"({"name":"Swim","points":3})");

// The pool's settings as the service's environment takes them.
std::vector<std::string> pool_settings(std::string_view most_open,
                                       std::optional<std::string_view> idle_seconds = {},
                                       std::optional<std::string_view> age_seconds = {}) {
  std::vector<std::string> settings{"TALLY_DATABASE_POOL=" + std::string(most_open)};
  if (idle_seconds) settings.push_back("TALLY_DATABASE_IDLE_SECONDS=" + std::string(*idle_seconds));
  if (age_seconds) settings.push_back("TALLY_DATABASE_AGE_SECONDS=" + std::string(*age_seconds));
  return settings;
}

class postgres_pool_test : public service_test {
 protected:
  void SetUp() override { use_engine(engine::postgres); }

  void start_with(const engine_sql& db, std::vector<std::string> settings) {
    start_service(db, start_options{.mode = "release", .environment = std::move(settings)});
  }

  std::size_t service_sessions() {
    auto found = query("SELECT count(*)" + std::string(service_session_filter));
    return found.empty() ? 0 : std::stoul(found.front().front());
  }

  // The server processes of the service's sessions, in order.
  rows service_backends() {
    return query("SELECT pid" + std::string(service_session_filter) + " ORDER BY pid");
  }

  // Expects GET /getTasks to list the one task, 200.
  void expect_listing() {
    auto answer = exchange(listing_request);
    expect_answer(answer, "HTTP/1.1 200 OK", json_fields(one_task_listing), one_task_listing);
  }

  // Expects the recovery record of a failed request on standard error to
  // carry a failure text that begins with `text`, on a line of its own.
  void expect_recovery_text(std::string_view text) {
    auto& svc = running_service();
    const std::string line = "\n" + std::string(text);
    EXPECT_TRUE(wait_until([&] { return svc.stderr_text().find(line) != std::string::npos; }))
        << "no line \"" << text << "...\" on standard error:\n"
        << svc.stderr_text();
    EXPECT_NE(svc.stderr_text().find("[Recovery] "), std::string::npos) << svc.stderr_text();
  }
};

const engine_sql one_task_catalogue =
    fixture_sql(activities_table, "INSERT INTO activities VALUES (1, 'Run', 5);");

// A burst of four times the bound, held inside the database by a lock on
// the catalogue, then let through.
struct burst_case {
  const char* label;
  std::optional<const char*> idle_seconds;
  std::size_t kept_after;  // sessions that stay open once the burst is over
};

constexpr std::size_t bound = 4;

const burst_case burst_cases[] = {
    {"every_session_is_kept_with_the_default_idle_time", std::nullopt, bound},
    {"idle_sessions_close_down_to_two", "1", 2},
};

void PrintTo(const burst_case& c, std::ostream* out) { *out << c.label; }

class postgres_pool_burst : public postgres_pool_test,
                            public ::testing::WithParamInterface<burst_case> {};

TEST_P(postgres_pool_burst, opens_up_to_the_bound_and_answers_every_request) {
  const burst_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(
      start_with(one_task_catalogue, pool_settings(std::to_string(bound), c.idle_seconds)));
  auto taken = table_lock::take(database_conninfo(), "activities");
  ASSERT_TRUE(taken.ok()) << taken.error();
  std::optional<table_lock> lock(std::move(taken.value()));

  // The held requests may wait 5000 ms for the lock and the others as long
  // for a session: two seconds of watching leave room for both.
  auto burst = tally::testing::burst_behind_lock(
      4 * bound, listing_after, [&] { return service_sessions(); }, [&] { lock.reset(); },
      std::chrono::seconds(2));

  ASSERT_NO_FATAL_FAILURE(expect_one_task_listings(burst.answers));
  EXPECT_EQ(burst.most_open, bound) << "sessions of the service during the burst";
  std::size_t open = 0;
  EXPECT_TRUE(wait_until([&] { return (open = service_sessions()) == c.kept_after; }, 10s))
      << open << " sessions of the service open after the burst";
  // The sessions left serve the next request: none is opened for it.
  const rows kept = service_backends();
  expect_listing();
  EXPECT_EQ(service_backends(), kept);
}

INSTANTIATE_TEST_SUITE_P(bound_of_four, postgres_pool_burst, ::testing::ValuesIn(burst_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// The catalogue as a view that passes its rows through a gate: a function
// that reads the table `gate` with no lock timeout of its own, so that a
// listing waits for as long as the test keeps the gate locked, past the
// budget of a request that waits for a session.
const engine_sql gated_catalogue = {
    "",
    "CREATE TABLE gate (open boolean);\n"
    "CREATE TABLE activity_rows (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
    "name text NOT NULL, points bigint NOT NULL);\n"
    "INSERT INTO activity_rows VALUES (1, 'Run', 5);\n"
    "CREATE FUNCTION through_gate() RETURNS boolean LANGUAGE sql VOLATILE "
    "SET lock_timeout = 0 AS 'SELECT count(*) >= 0 FROM gate';\n"
    "CREATE VIEW activities AS SELECT * FROM activity_rows WHERE through_gate();\n"};

// A request that finds the one session busy for longer than its budget.
struct wait_case {
  const char* label;
  const std::string* request;
  const char* status_line;
  std::vector<std::string> fields;
  bool recorded;  // whether the failure has a recovery record (a 304 has none)
};

const wait_case wait_cases[] = {
    {"listing_fails_with_an_empty_500",
     &listing_request,
     "HTTP/1.1 500 Internal Server Error",
     {"Content-Length: 0"},
     true},
    {"insert_is_refused_with_a_bare_304", &insert_request, "HTTP/1.1 304 Not Modified", {}, false},
};

void PrintTo(const wait_case& c, std::ostream* out) { *out << c.label; }

class postgres_pool_wait : public postgres_pool_test,
                           public ::testing::WithParamInterface<wait_case> {
 protected:
  std::size_t sessions_waiting_for_a_lock() {
    auto found = query("SELECT count(*)" + std::string(service_session_filter) +
                       " AND wait_event_type = 'Lock'");
    return found.empty() ? 0 : std::stoul(found.front().front());
  }
};

TEST_P(postgres_pool_wait, request_fails_after_waiting_5000_ms_for_a_session) {
  const wait_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_with(gated_catalogue, pool_settings("1")));
  // Declared before the lock, so that a failed assertion lets the held
  // listing through before it is awaited.
  std::future<result<response>> held;
  auto taken = table_lock::take(database_conninfo(), "gate");
  ASSERT_TRUE(taken.ok()) << taken.error();
  std::optional<table_lock> lock(std::move(taken.value()));
  held = std::async(std::launch::async, [] {
    std::barrier<> alone(1);
    return listing_after(alone);
  });
  ASSERT_TRUE(wait_until([&] { return sessions_waiting_for_a_lock() == 1; }, 10s))
      << "the first listing never waited at the gate";

  const auto sent = steady::now();
  auto client = http_client::connect(15s);
  ASSERT_TRUE(client.ok()) << client.error();
  auto answer = client->exchange(*c.request);
  const auto waited = steady::now() - sent;
  lock.reset();

  ASSERT_TRUE(answer.ok()) << answer.error();
  expect_answer(answer.value(), c.status_line, c.fields, "");
  EXPECT_GE(waited, 4900ms) << "the request did not wait for the session";
  auto first = held.get();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->status_line, "HTTP/1.1 200 OK") << first->raw;
  EXPECT_EQ(first->body, one_task_listing);
  if (c.recorded) {
    expect_recovery_text("no database connection free within 5000 ms\n");
  } else {
    ASSERT_NO_FATAL_FAILURE(log_a_marker());
    EXPECT_EQ(running_service().stderr_text(), "") << "a refused insert is no request failure";
  }
  EXPECT_EQ(query("SELECT name FROM activity_rows"), (rows{{"Run"}}));
}

INSTANTIATE_TEST_SUITE_P(pool_of_one, postgres_pool_wait, ::testing::ValuesIn(wait_cases),
                         [](const auto& info) { return std::string(info.param.label); });

class postgres_pool : public postgres_pool_test {};

// One request at a time needs one session; once it is older than the age
// limit, the request that gives it back closes it and the next one opens
// another.
TEST_F(postgres_pool, session_older_than_the_age_limit_is_renewed) {
  ASSERT_NO_FATAL_FAILURE(start_with(one_task_catalogue, pool_settings("4", std::nullopt, "1")));
  ASSERT_NO_FATAL_FAILURE(expect_listing());
  const rows first = service_backends();
  ASSERT_EQ(first.size(), 1u);

  rows now;
  EXPECT_TRUE(wait_until(
      [&] {
        expect_listing();
        now = service_backends();
        return now.size() == 1 && now != first;
      },
      10s))
      << "the service's sessions stayed " << ::testing::PrintToString(now);
}

// The server ends the service's one session while it is idle (as a restart
// or an administrator would): the pool finds it ended when it takes it, so
// the next request is served on a new session, and no request fails.
TEST_F(postgres_pool, session_ended_by_the_server_while_idle_is_replaced_unseen) {
  ASSERT_NO_FATAL_FAILURE(start_with(one_task_catalogue, {}));
  ASSERT_NO_FATAL_FAILURE(expect_listing());
  const rows first = service_backends();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(
      run_on_database("SELECT pg_terminate_backend(pid)" + std::string(service_session_filter))
          .ok());
  ASSERT_TRUE(wait_until([&] { return service_sessions() == 0; }));

  ASSERT_NO_FATAL_FAILURE(expect_listing());
  const rows replaced = service_backends();
  EXPECT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(running_service().stderr_text().find("[Recovery] "), std::string::npos)
      << running_service().stderr_text();
}

}  // namespace
}  // namespace tally::blackbox
