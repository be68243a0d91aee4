// The activity catalogue: POST /addTask inserts one row and echoes the task
// as it was bound (its listing, GET /getTasks, is in listing_test.cc beside
// the history's). On each engine.
#include <optional>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

class add_task : public engine_test {
 protected:
  // Header fields and body are both expected from the one text, so a test spells the echo out
  // once, blanks and line breaks included.
  void expect_echo(const response& answer, std::string_view body) {
    expect_answer(answer, "HTTP/1.1 200 OK", json_fields(body), body);
  }
};

TEST_P(add_task, echoes_the_sent_tid_while_the_database_picks_the_key) {
  // Key 7 is taken beforehand, so the key the database picks, 8, differs both from the sent 99 and
  // from the 1 that an empty table gives.
  ASSERT_NO_FATAL_FAILURE(start_service(
      fixture_sql(activities_table, "INSERT INTO activities VALUES (7, 'Walk', 1);")));

  auto answer =
      exchange(request_bytes("POST", "/addTask", R"({"tid":99,"name":"Run","points":5})"));

  expect_echo(answer, "{\n    \"tid\": 99,\n    \"name\": \"Run\",\n    \"points\": 5\n}");
  // SQL promises no row order without ORDER BY, and the comparison depends on it.
  EXPECT_EQ(query("SELECT id, name, points FROM activities ORDER BY id"),
            (rows{{"7", "Walk", "1"}, {"8", "Run", "5"}}));
  expect_log_line(200, "POST", "/addTask");
}

TEST_P(add_task, missing_points_insert_zero) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_table)));

  auto answer = exchange(request_bytes("POST", "/addTask", R"({"name":"Run"})"));

  // The echoed tid is 0 because none was sent; the stored row still gets key 1.
  expect_echo(answer, "{\n    \"tid\": 0,\n    \"name\": \"Run\",\n    \"points\": 0\n}");
  EXPECT_EQ(query("SELECT id, name, points FROM activities"), (rows{{"1", "Run", "0"}}));
}

TEST_P(add_task, null_body_inserts_an_empty_text_name) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_table)));

  auto answer = exchange(request_bytes("POST", "/addTask", "null"));

  expect_echo(answer, "{\n    \"tid\": 0,\n    \"name\": \"\",\n    \"points\": 0\n}");
  // Type and length together tell an empty text from NULL: SQLite's typeof would say "null" for
  // NULL, while pg_typeof names the column's type either way and only the length, 0 rather than
  // NULL, decides.
  EXPECT_EQ(query(for_engine("SELECT typeof(name), length(name), points FROM activities",
                             "SELECT pg_typeof(name)::text, length(name), points FROM activities")),
            (rows{{"text", "0", "0"}}));
}

TEST_P(add_task, inserted_row_is_listed) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_table)));

  // The answer is dropped here, so a refused insert shows up only as a listing that lacks the
  // task.
  exchange(request_bytes("POST", "/addTask", task_body));
  auto listed = exchange(request_bytes("GET", "/getTasks"));

  expect_answer(listed, "HTTP/1.1 200 OK", json_fields(one_task_listing), one_task_listing);
}

INSTANTIATE_TEST_SUITE_P(engines, add_task, each_engine, engine_names);
// The same tests under a second prefix, which keeps their names apart from those of the first
// suite.
INSTANTIATE_TEST_SUITE_P(pooled_sessions, add_task, pgbouncer_session_only, engine_names);

// An insert that cannot be prepared or executed answers a bare 304.
struct refused_insert_case {
  const char* name;
  engine_sql db;
  const char* body;
  const char* rows_query;  // what must be unchanged afterwards; empty when no table
};

// The first three cases have a table that fits and refuse the row itself: -1 breaks points >= 0, a
// second 'Run' breaks UNIQUE, the trigger raises an error. The last two lack the table or the
// points column, so no row is ever tried.
const refused_insert_case refused_insert_cases[] = {
    {"check_constraint",
     activities_with("name TEXT NOT NULL, points INTEGER NOT NULL CHECK (points >= 0)",
                     "name text NOT NULL, points bigint NOT NULL CHECK (points >= 0)"),
     R"({"name":"Run","points":-1})", "SELECT * FROM activities"},
    {"unique_constraint",
     fixture_sql(activities_with("name TEXT NOT NULL UNIQUE, points INTEGER NOT NULL",
                                 "name text NOT NULL UNIQUE, points bigint NOT NULL"),
                 "INSERT INTO activities VALUES (1, 'Run', 5);"),
     R"({"name":"Run","points":3})", "SELECT * FROM activities"},
    {"trigger_aborts",
     {activities_table.sqlite + "CREATE TRIGGER refuse BEFORE INSERT ON activities "
                                "BEGIN SELECT RAISE(ABORT, 'catalogue closed'); END;",
      activities_table.postgres + "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql "
                                  "AS $$ BEGIN RAISE EXCEPTION 'catalogue closed'; END $$;"
                                  "CREATE TRIGGER refuse BEFORE INSERT ON activities "
                                  "FOR EACH ROW EXECUTE FUNCTION refuse();"},
     R"({"name":"Run","points":3})",
     "SELECT * FROM activities"},
    {"no_table",
     {"CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT);",
      "CREATE TABLE users (id bigint PRIMARY KEY, name text);"},
     R"({"name":"Run","points":3})",
     ""},
    {"no_points_column", activities_with("name TEXT, score INTEGER", "name text, score bigint"),
     R"({"name":"Run","points":3})", "SELECT * FROM activities"},
};

// GoogleTest calls this to show a parameter; without it a failure would print the struct's raw
// bytes.
void PrintTo(const refused_insert_case& c, std::ostream* out) { *out << c.name; }

class refused_insert : public engine_case_test<refused_insert_case> {};

TEST_P(refused_insert, answers_304_without_body_and_stores_nothing) {
  const auto& c = the_case();
  ASSERT_NO_FATAL_FAILURE(start_service(c.db));
  std::string_view rows_query = c.rows_query;
  // Read once the service is up, so only what the request changes can make a difference. Without a
  // table the query itself would fail, hence the empty stand-by.
  rows before = rows_query.empty() ? rows{} : query(rows_query);
  // The test keeps its own connection, as it must look at it again after the answer.
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, request_bytes("POST", "/addTask", c.body));

  expect_answer(answer, "HTTP/1.1 304 Not Modified", {}, "");
  // A 304 ends with its header, so a client would take stray body bytes for the start of the next
  // answer.
  EXPECT_EQ(client->await_state(), connection_state::open) << "bytes after a 304";
  if (!rows_query.empty()) {
    EXPECT_EQ(query(rows_query), before);
  }
  expect_log_line(304, "POST", "/addTask");
}

INSTANTIATE_TEST_SUITE_P(schemas, refused_insert, on_each_engine(refused_insert_cases),
                         engine_case_names<&refused_insert_case::name>());

}  // namespace
}  // namespace tally::blackbox
