// How PostgreSQL's own failures reach the clients and the console, on the
// shipped schema changed after it was loaded: a listing that cannot run is an
// empty 500 with the server's primary message as the failure text of the
// recovery record on standard error; an insert the server refuses is a bare
// 304 and no record; the service carries on either way. A lock held past the
// service's wait fails the listing as well, also through a transaction
// pooler, where the wait must hold on every server session.
#include <libpq-fe.h>

#include <optional>
#include <string>
#include <thread>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

struct failure_case {
  const char* label;
  const char* change;  // SQL run on the shipped schema before the service starts
  std::string request;
  const char* status_line;
  const char* failure_text;          // the recovery record's failure text; none for a 304
  const char* rows_query = nullptr;  // rows a refused insert leaves as they were
};

const std::string listing = request_bytes("GET", "/getTasks");
const std::string insert = request_bytes("POST", "/addTask", R"({"name":"Swim","points":3})");

const failure_case failure_cases[] = {
    {"dropped_catalogue_fails_the_listing", "DROP TABLE activities;", listing,
     "HTTP/1.1 500 Internal Server Error", R"(relation "activities" does not exist)"},
    {"dropped_catalogue_refuses_the_insert", "DROP TABLE activities;", insert,
     "HTTP/1.1 304 Not Modified", nullptr},
    {"dropped_history_fails_its_listing", "DROP TABLE history;",
     request_bytes("GET", "/getHistory"), "HTTP/1.1 500 Internal Server Error",
     R"(relation "history" does not exist)"},
    {"dropped_users_fails_the_login", "DROP TABLE users;",
     request_bytes("POST", "/login", R"({"name":"ann","password":"Secret-1"})"),
     "HTTP/1.1 500 Internal Server Error", R"(relation "users" does not exist)"},
    // SQLite would store the number whatever the column's declared type.
    {"points_beyond_the_column_type_refuse_the_insert",
     "ALTER TABLE activities ALTER COLUMN points TYPE integer;",
     request_bytes("POST", "/addTask", R"({"name":"Swim","points":4294967296})"),
     "HTTP/1.1 304 Not Modified", nullptr, "SELECT * FROM activities"},
    // The server refuses every write of the database's sessions.
    {"read_only_database_refuses_the_insert",
     "DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET default_transaction_read_only = on', "
     "current_database()); END $$;",
     insert, "HTTP/1.1 304 Not Modified", nullptr, "SELECT * FROM activities"},
};

void PrintTo(const failure_case& c, std::ostream* out) { *out << c.label; }

class postgres_failure : public engine_case_test<failure_case> {};

TEST_P(postgres_failure, answers_as_on_sqlite_and_records_the_servers_message) {
  const auto& c = the_case();
  auto db = fixture_sql(shipped_schema(), "INSERT INTO activities VALUES (1, 'Run', 5);");
  db.postgres += c.change;
  ASSERT_NO_FATAL_FAILURE(start_service(db, "release"));
  rows before = c.rows_query ? query(c.rows_query) : rows{};
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, c.request);

  bool failed = c.failure_text != nullptr;
  expect_answer(answer, c.status_line,
                failed ? std::vector<std::string>{"Content-Length: 0"} : std::vector<std::string>{},
                "");
  auto& svc = running_service();
  if (failed) {
    const std::string line = "\n" + std::string(c.failure_text) + "\n";
    EXPECT_TRUE(wait_until([&] { return svc.stderr_text().find(line) != std::string::npos; }))
        << "no line \"" << c.failure_text << "\" on standard error:\n"
        << svc.stderr_text();
    EXPECT_NE(svc.stderr_text().find("[Recovery] "), std::string::npos) << svc.stderr_text();
  }
  ASSERT_NO_FATAL_FAILURE(log_a_marker(*client));
  if (!failed) {
    EXPECT_EQ(svc.stderr_text(), "") << "a refused insert is no request failure";
  }
  if (c.rows_query) {
    EXPECT_EQ(query(c.rows_query), before);
  }
}

INSTANTIATE_TEST_SUITE_P(changed_schemas, postgres_failure, on_postgres_only(failure_cases),
                         engine_case_names<&failure_case::label>());

class postgres_lock_wait : public engine_test {
 protected:
  // The rows of pg_locks that show the lock a session of the test's own
  // takes on activities.
  static constexpr std::string_view held_lock =
      "FROM pg_locks WHERE relation = 'activities'::regclass AND mode = 'AccessExclusiveLock' "
      "AND granted";
};

TEST_P(postgres_lock_wait, lock_held_past_five_seconds_fails_the_listing) {
  ASSERT_NO_FATAL_FAILURE(start_service(
      fixture_sql(shipped_schema(), "INSERT INTO activities VALUES (1, 'Run', 5);"), "release"));
  // Held for a minute, far past the service's wait of 5 s, and cancelled
  // once the listing has been answered.
  std::jthread holder([conninfo = database_conninfo()] {
    PGconn* session = PQconnectdb(conninfo.c_str());
    PQclear(PQexec(session,
                   "BEGIN; LOCK TABLE activities IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60)"));
    PQfinish(session);
  });
  ASSERT_TRUE(wait_until(
      [&] { return query("SELECT count(*) " + std::string(held_lock)) == rows{{"1"}}; }, 30s));
  auto client = http_client::connect(30s);
  ASSERT_TRUE(client.ok()) << client.error();

  auto answer = exchange(client.value(), request_bytes("GET", "/getTasks"));
  EXPECT_TRUE(run_on_database("SELECT pg_cancel_backend(pid) " + std::string(held_lock)).ok());

  expect_answer(answer, "HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"}, "");
  auto& svc = running_service();
  EXPECT_TRUE(wait_until([&] {
    return svc.stderr_text().find("\ncanceling statement due to lock timeout\n") !=
           std::string::npos;
  })) << svc.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(engines, postgres_lock_wait,
                         ::testing::Values(engine::postgres, engine::pgbouncer_transaction),
                         engine_names);

}  // namespace
}  // namespace tally::blackbox
