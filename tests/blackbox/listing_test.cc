// The two listings: GET /getTasks lists the activities table and GET
// /getHistory the history table, each row as read, in the table's order. A
// row that cannot be read ends the listing with a 404 that carries the rows
// before it. On each engine, but for what SQLite alone has: declared types
// that decide a value's form.
#include <ostream>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// What a listing reads, and a write that a result set left open would keep
// out: SQLite's read lock would make it fail at once with "database is locked".
struct listed_table {
  const char* target;
  const char* later_write;
};

const listed_table tasks = {"/getTasks",
                            "INSERT INTO activities (name, points) VALUES ('later', 1);"};
const listed_table history = {"/getHistory", "INSERT INTO history VALUES (9, 9, 'x', 9);"};

// A catalogue whose name column admits NULL, for rows that cannot be read.
const engine_sql nullable_name_schema =
    activities_with("name TEXT, points INTEGER NOT NULL", "name text, points bigint NOT NULL");

struct listing_case {
  const char* name;
  const listed_table* table;
  engine_sql db;
  const char* status_line;
  const char* body;
};

const listing_case listing_cases[] = {
    {"tasks_empty_table_lists_null", &tasks, fixture_sql(activities_table), "HTTP/1.1 200 OK",
     "{\n    \"tasks\": null\n}"},
    {"tasks_rows_in_database_order", &tasks,
     fixture_sql(activities_table,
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
    {"tasks_unreadable_second_row_gives_rows_before_it", &tasks,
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
    {"tasks_unreadable_first_row_gives_null", &tasks,
     fixture_sql(nullable_name_schema,
                 "INSERT INTO activities VALUES (1, NULL, 5);"
                 "INSERT INTO activities VALUES (2, 'Swim', 7);"),
     "HTTP/1.1 404 Not Found", "null"},
    {"history_empty_table_lists_null", &history, fixture_sql(history_table), "HTTP/1.1 200 OK",
     "{\n    \"history\": null\n}"},
    {"history_rows_in_table_order", &history,
     fixture_sql(history_table,
                 "INSERT INTO history VALUES (3, 1, '2024-03-02 08:00', 5);"
                 "INSERT INTO history VALUES (1, 2, 'after lunch', -2);"
                 "INSERT INTO history VALUES (2, 9, '', 0);"),
     "HTTP/1.1 200 OK", R"({
    "history": [
        {
            "uid": 3,
            "tid": 1,
            "time": "2024-03-02 08:00",
            "pointsGained": 5
        },
        {
            "uid": 1,
            "tid": 2,
            "time": "after lunch",
            "pointsGained": -2
        },
        {
            "uid": 2,
            "tid": 9,
            "time": "",
            "pointsGained": 0
        }
    ]
})"},
    {"history_null_time_in_third_row_gives_the_two_before_it", &history,
     fixture_sql(history_table,
                 "INSERT INTO history VALUES (1, 1, 'mon', 5);"
                 "INSERT INTO history VALUES (2, 2, 'tue', 6);"
                 "INSERT INTO history VALUES (3, 3, NULL, 7);"
                 "INSERT INTO history VALUES (4, 4, 'thu', 8);"),
     "HTTP/1.1 404 Not Found", R"([
    {
        "uid": 1,
        "tid": 1,
        "time": "mon",
        "pointsGained": 5
    },
    {
        "uid": 2,
        "tid": 2,
        "time": "tue",
        "pointsGained": 6
    }
])"},
    {"history_null_time_in_first_row_gives_null", &history,
     fixture_sql(history_table,
                 "INSERT INTO history VALUES (1, 1, NULL, 5);"
                 "INSERT INTO history VALUES (2, 2, 'tue', 6);"),
     "HTTP/1.1 404 Not Found", "null"},
};

// A column declared DATETIME makes SQLite's text a point in time.
const listing_case sqlite_listing_cases[] = {
    {"history_datetime_column_reads_back_normalised", &history,
     {.sqlite = "CREATE TABLE history (uid INTEGER, taskid INTEGER, time DATETIME, "
                "pointsGained INTEGER);"
                "INSERT INTO history VALUES (1, 2, '2023-07-01 12:34:56', 5);"},
     "HTTP/1.1 200 OK",
     R"({
    "history": [
        {
            "uid": 1,
            "tid": 2,
            "time": "2023-07-01T12:34:56Z",
            "pointsGained": 5
        }
    ]
})"},
};

void PrintTo(const listing_case& c, std::ostream* out) { *out << c.name; }

class listing : public engine_case_test<listing_case> {};

TEST_P(listing, answers_the_rows_read) {
  const auto& c = the_case();
  ASSERT_NO_FATAL_FAILURE(start_service(c.db));

  auto answer = exchange(request_bytes("GET", c.table->target));

  expect_answer(answer, c.status_line, json_fields(c.body), c.body);
  expect_log_line(answer.status, "GET", c.table->target);
  auto write = run_on_database(c.table->later_write);
  EXPECT_TRUE(write.ok()) << write.error();
}

INSTANTIATE_TEST_SUITE_P(tables, listing, on_each_engine(listing_cases),
                         engine_case_names<&listing_case::name>());
INSTANTIATE_TEST_SUITE_P(pooled_sessions, listing, on_pgbouncer_session(listing_cases),
                         engine_case_names<&listing_case::name>());
INSTANTIATE_TEST_SUITE_P(sqlite_types, listing, on_sqlite_only(sqlite_listing_cases),
                         engine_case_names<&listing_case::name>());

}  // namespace
}  // namespace tally::blackbox
