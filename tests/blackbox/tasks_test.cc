// The activity catalogue: GET /getTasks lists the activities table, POST
// /addTask inserts one row and echoes the task as it was bound.
#include <optional>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// A catalogue whose name column admits NULL, for rows that cannot be read.
constexpr std::string_view nullable_name_schema =
    "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT, points INTEGER NOT NULL);\n";

struct listing_case {
  const char* name;
  database_sql db;
  const char* status_line;
  const char* body;
};

const listing_case listing_cases[] = {
    {"empty_table_lists_null", fixture_sql(activities_schema), "HTTP/1.1 200 OK",
     "{\n    \"tasks\": null\n}"},
    {"rows_in_database_order",
     fixture_sql(activities_schema,
                 "INSERT INTO activities VALUES (1, 'Run', 5);"
                 "INSERT INTO activities VALUES (2, 'Swim', -10);"),
     "HTTP/1.1 200 OK", R"({
    "tasks": [
        {
            "tid": 1,
            "name": "Run",
            "points": 5
        },
        {
            "tid": 2,
            "name": "Swim",
            "points": -10
        }
    ]
})"},
    {"unreadable_second_row_gives_rows_before_it",
     fixture_sql(nullable_name_schema,
                 "INSERT INTO activities VALUES (1, 'Run', 5);"
                 "INSERT INTO activities VALUES (2, NULL, 7);"
                 "INSERT INTO activities VALUES (3, 'Row', 9);"),
     "HTTP/1.1 404 Not Found", R"([
    {
        "tid": 1,
        "name": "Run",
        "points": 5
    }
])"},
    {"unreadable_first_row_gives_null",
     fixture_sql(nullable_name_schema,
                 "INSERT INTO activities VALUES (1, NULL, 5);"
                 "INSERT INTO activities VALUES (2, 'Swim', 7);"),
     "HTTP/1.1 404 Not Found", "null"},
};

void PrintTo(const listing_case& c, std::ostream* out) { *out << c.name; }

class listing : public service_test, public ::testing::WithParamInterface<listing_case> {};

TEST_P(listing, answers_the_rows_read) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service(c.db));

  auto answer = exchange(request_bytes("GET", "/getTasks"));

  expect_answer(answer, c.status_line, json_fields(c.body), c.body);
  expect_log_line(answer.status, "GET", "/getTasks");
  // A result set left open would hold its read lock and make this write
  // fail at once with "database is locked".
  auto write = run_sql(database_file(workdir()),
                       "INSERT INTO activities (name, points) VALUES ('later', 1);");
  EXPECT_TRUE(write.ok()) << write.error();
}

INSTANTIATE_TEST_SUITE_P(tables, listing, ::testing::ValuesIn(listing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class add_task : public service_test {
 protected:
  void expect_echo(const response& answer, std::string_view body) {
    expect_answer(answer, "HTTP/1.1 200 OK", json_fields(body), body);
  }
};

TEST_F(add_task, echoes_the_sent_tid_while_the_database_picks_the_key) {
  ASSERT_NO_FATAL_FAILURE(start_service(
      fixture_sql(activities_schema, "INSERT INTO activities VALUES (7, 'Walk', 1);")));

  auto answer =
      exchange(request_bytes("POST", "/addTask", R"({"tid":99,"name":"Run","points":5})"));

  expect_echo(answer, "{\n    \"tid\": 99,\n    \"name\": \"Run\",\n    \"points\": 5\n}");
  EXPECT_EQ(query("SELECT id, name, points FROM activities ORDER BY id"),
            (rows{{"7", "Walk", "1"}, {"8", "Run", "5"}}));
  expect_log_line(200, "POST", "/addTask");
}

TEST_F(add_task, missing_points_insert_zero) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema)));

  auto answer = exchange(request_bytes("POST", "/addTask", R"({"name":"Run"})"));

  expect_echo(answer, "{\n    \"tid\": 0,\n    \"name\": \"Run\",\n    \"points\": 0\n}");
  EXPECT_EQ(query("SELECT id, name, points FROM activities"), (rows{{"1", "Run", "0"}}));
}

TEST_F(add_task, null_body_inserts_an_empty_text_name) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema)));

  auto answer = exchange(request_bytes("POST", "/addTask", "null"));

  expect_echo(answer, "{\n    \"tid\": 0,\n    \"name\": \"\",\n    \"points\": 0\n}");
  EXPECT_EQ(query("SELECT typeof(name), length(name), points FROM activities"),
            (rows{{"text", "0", "0"}}));
}

TEST_F(add_task, inserted_row_is_listed) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema)));

  exchange(request_bytes("POST", "/addTask", task_body));
  auto listed = exchange(request_bytes("GET", "/getTasks"));

  expect_answer(listed, "HTTP/1.1 200 OK", json_fields(one_task_listing), one_task_listing);
}

// An insert that cannot be prepared or executed answers a bare 304.
struct refused_insert_case {
  const char* name;
  database_sql db;
  const char* body;
  const char* rows_query;  // what must be unchanged afterwards; empty when no table
};

const refused_insert_case refused_insert_cases[] = {
    {"check_constraint",
     fixture_sql("CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                 "points INTEGER NOT NULL CHECK (points >= 0));"),
     R"({"name":"Run","points":-1})", "SELECT * FROM activities"},
    {"unique_constraint",
     fixture_sql("CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
                 "points INTEGER NOT NULL);",
                 "INSERT INTO activities VALUES (1, 'Run', 5);"),
     R"({"name":"Run","points":3})", "SELECT * FROM activities"},
    {"trigger_aborts",
     fixture_sql(activities_schema,
                 "CREATE TRIGGER refuse BEFORE INSERT ON activities "
                 "BEGIN SELECT RAISE(ABORT, 'catalogue closed'); END;"),
     R"({"name":"Run","points":3})", "SELECT * FROM activities"},
    {"no_table", fixture_sql("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT);"),
     R"({"name":"Run","points":3})", ""},
    {"no_points_column",
     fixture_sql("CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT, score INTEGER);"),
     R"({"name":"Run","points":3})", "SELECT * FROM activities"},
};

void PrintTo(const refused_insert_case& c, std::ostream* out) { *out << c.name; }

class refused_insert : public service_test,
                       public ::testing::WithParamInterface<refused_insert_case> {};

TEST_P(refused_insert, answers_304_without_body_and_stores_nothing) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service(c.db));
  std::string_view rows_query = c.rows_query;
  rows before = rows_query.empty() ? rows{} : query(rows_query);
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, request_bytes("POST", "/addTask", c.body));

  expect_answer(answer, "HTTP/1.1 304 Not Modified", {}, "");
  EXPECT_EQ(client->await_state(), connection_state::open) << "bytes after a 304";
  if (!rows_query.empty()) {
    EXPECT_EQ(query(rows_query), before);
  }
  expect_log_line(304, "POST", "/addTask");
}

INSTANTIATE_TEST_SUITE_P(schemas, refused_insert, ::testing::ValuesIn(refused_insert_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
