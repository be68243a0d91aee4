// The completion history: POST /completeTask inserts one row and echoes the
// completion as it was bound (its listing, GET /getHistory, is in
// listing_test.cc beside the catalogue's). The time is the client's own
// text, stored as sent. On each engine, but for what SQLite alone has: locks.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

using steady = std::chrono::steady_clock;

// Every stored value in the engine's text form, with the type of the time,
// so that an empty text is told from NULL and a text from a number.
constexpr std::string_view stored_rows_query =
    "SELECT uid, taskid, typeof(time), time, pointsGained FROM history";
constexpr std::string_view postgres_stored_rows_query =
    "SELECT uid, taskid, pg_typeof(time)::text, time, pointsGained FROM history";

// The indented JSON of one completion answered at the top level; `time_json`
// is the JSON text of its time.
std::string completion_json(std::int64_t uid, std::int64_t tid, std::string_view time_json,
                            std::int64_t points) {
  return "{\n    \"uid\": " + std::to_string(uid) + ",\n    \"tid\": " + std::to_string(tid) +
         ",\n    \"time\": " + std::string(time_json) +
         ",\n    \"pointsGained\": " + std::to_string(points) + "\n}";
}

struct completion_case {
  const char* name;
  std::string body;
  int status;        // 200 bound and inserted, 400 refused
  std::string echo;  // the completion the answer carries
  rows stored;       // stored_rows_query afterwards
};

const std::string all_zero = completion_json(0, 0, R"("")", 0);

const completion_case completion_cases[] = {
    {"all_four_members",
     R"({"uid":1,"tid":2,"time":"2024-03-01 10:00:00","pointsGained":5})",
     200,
     completion_json(1, 2, R"("2024-03-01 10:00:00")", 5),
     {{"1", "2", "text", "2024-03-01 10:00:00", "5"}}},
    {"empty_time",
     R"({"uid":1,"tid":2,"time":"","pointsGained":5})",
     200,
     completion_json(1, 2, R"("")", 5),
     {{"1", "2", "text", "", "5"}}},
    {"time_that_is_no_date",
     R"({"uid":1,"tid":2,"time":"after lunch, 3ish","pointsGained":5})",
     200,
     completion_json(1, 2, R"("after lunch, 3ish")", 5),
     {{"1", "2", "text", "after lunch, 3ish", "5"}}},
    {"only_uid",
     R"({"uid":1})",
     200,
     completion_json(1, 0, R"("")", 0),
     {{"1", "0", "text", "", "0"}}},
    {"null_body_inserts_zeros_and_an_empty_time",
     "null",
     200,
     all_zero,
     {{"0", "0", "text", "", "0"}}},
    // Refused: nothing is stored, and the other members stay as sent.
    {"points_with_fraction",
     R"({"uid":1,"tid":2,"time":"t","pointsGained":2.5})",
     400,
     completion_json(1, 2, R"("t")", 0),
     {}},
    {"points_with_zero_fraction",
     R"({"uid":1,"tid":2,"time":"t","pointsGained":2.0})",
     400,
     completion_json(1, 2, R"("t")", 0),
     {}},
    {"points_with_exponent",
     R"({"uid":1,"tid":2,"time":"t","pointsGained":2e1})",
     400,
     completion_json(1, 2, R"("t")", 0),
     {}},
    {"time_as_number",
     R"({"uid":1,"tid":2,"time":20240301,"pointsGained":5})",
     400,
     completion_json(1, 2, R"("")", 5),
     {}},
    {"empty_body", "", 400, all_zero, {}},
    {"not_json", "uid=1&tid=2", 400, all_zero, {}},
};

void PrintTo(const completion_case& c, std::ostream* out) { *out << c.name; }

class complete_task : public engine_case_test<completion_case> {};

TEST_P(complete_task, answers_the_completion_as_bound) {
  const auto& c = the_case();
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(history_table)));

  auto answer = exchange(request_bytes("POST", "/completeTask", c.body));

  if (c.status == 200) {
    expect_answer(answer, "HTTP/1.1 200 OK", json_fields(c.echo), c.echo);
  } else {
    // The head went out before the JSON renderer could name its type.
    expect_answer(answer, "HTTP/1.1 400 Bad Request", derived_text_fields(c.echo), c.echo);
  }
  EXPECT_EQ(query(for_engine(stored_rows_query, postgres_stored_rows_query)), c.stored);
  expect_log_line(c.status, "POST", "/completeTask");
}

INSTANTIATE_TEST_SUITE_P(bodies, complete_task, on_each_engine(completion_cases),
                         engine_case_names<&completion_case::name>());
INSTANTIATE_TEST_SUITE_P(pooled_sessions, complete_task, on_pgbouncer_session(completion_cases),
                         engine_case_names<&completion_case::name>());

void expect_bare_304(const response& answer) {
  expect_answer(answer, "HTTP/1.1 304 Not Modified", {}, "");
}

void expect_empty_500(const response& answer) {
  expect_answer(answer, "HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"}, "");
}

// Expects a recovery record of `svc` whose failure text is the line `text`.
void expect_recovery_text(const service& svc, std::string_view text) {
  auto has_record = [&] {
    const std::string errors = svc.stderr_text();
    return errors.find("[Recovery] ") != std::string::npos &&
           errors.find("\n" + std::string(text) + "\n") != std::string::npos;
  };
  EXPECT_TRUE(wait_until(has_record))
      << "no recovery record with \"" << text << "\"; standard error:\n"
      << svc.stderr_text();
}

class history_failure : public engine_test {};

TEST_P(history_failure, insert_refused_by_the_schema_answers_bare_304_and_stores_nothing) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(
      engine_sql{"CREATE TABLE history (uid INTEGER NOT NULL, taskid INTEGER NOT NULL, time TEXT, "
                 "pointsGained INTEGER NOT NULL CHECK (pointsGained >= 0));",
                 "CREATE TABLE history (uid bigint NOT NULL, taskid bigint NOT NULL, time text, "
                 "pointsGained bigint NOT NULL CHECK (pointsGained >= 0));"},
      "INSERT INTO history VALUES (1, 1, 'mon', 5);")));
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(
      *client,
      request_bytes("POST", "/completeTask", R"({"uid":1,"tid":2,"time":"t","pointsGained":-1})"));

  expect_bare_304(answer);
  EXPECT_EQ(client->await_state(), connection_state::open) << "bytes after a 304";
  EXPECT_EQ(query(for_engine(stored_rows_query, postgres_stored_rows_query)),
            (rows{{"1", "1", "text", "mon", "5"}}));
  expect_log_line(304, "POST", "/completeTask");
  // A statement left unreleased would keep the next writer out.
  auto write = run_on_database("INSERT INTO history VALUES (2, 2, 'x', 2);");
  EXPECT_TRUE(write.ok()) << write.error();
}

// An insert that cannot be prepared is an expected failure, answered without
// a record; a listing that cannot run is a request failure.
TEST_P(history_failure, no_history_table_refuses_the_insert_quietly_and_fails_the_listing) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_table)));

  expect_bare_304(exchange(
      request_bytes("POST", "/completeTask", R"({"uid":1,"tid":2,"time":"t","pointsGained":5})")));
  expect_log_line(304, "POST", "/completeTask");
  EXPECT_EQ(running_service().stderr_text(), "");

  expect_empty_500(exchange(request_bytes("GET", "/getHistory")));
  expect_recovery_text(running_service(), for_engine("no such table: history",
                                                     R"(relation "history" does not exist)"));
  expect_log_line(500, "GET", "/getHistory");
}

INSTANTIATE_TEST_SUITE_P(engines, history_failure, each_engine, engine_names);

class history_lock : public service_test {};

// An idle connection compiles the listing without touching the file; the
// lock stops its first step. A failed step is no end of the rows (a 200
// would pass a cut-short history off as the whole one): the request fails.
TEST_F(history_lock, listing_on_a_pooled_connection_fails_at_the_failed_step) {
  ASSERT_NO_FATAL_FAILURE(start_service(
      fixture_sql(history_table, "INSERT INTO history VALUES (1, 2, 'mon', 5);"), "release"));
  auto warm = exchange(request_bytes("GET", "/getHistory"));
  ASSERT_EQ(warm.status, 200) << warm.raw;
  auto taken = exclusive_lock::take(database_file(workdir()));
  ASSERT_TRUE(taken.ok()) << taken.error();
  std::optional<exclusive_lock> lock(std::move(taken.value()));

  // The answer comes only after the busy timeout: wait longer than that.
  auto client = http_client::connect(15s);
  ASSERT_TRUE(client.ok()) << client.error();
  auto start = steady::now();
  auto listing = exchange(client.value(), request_bytes("GET", "/getHistory"));
  auto took = steady::now() - start;
  lock.reset();

  expect_empty_500(listing);
  // The busy timeout of the service's connections is 5000 ms.
  EXPECT_GE(took, 4500ms) << "the listing did not wait for the lock";
  expect_recovery_text(running_service(), "database is locked");
}

}  // namespace
}  // namespace tally::blackbox
