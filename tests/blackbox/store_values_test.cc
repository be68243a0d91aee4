// What a client of the catalogue sees of each stored value. The declared type
// of a column and the storage class of its value decide the value's form; the
// field it goes into (a text name, integer points) decides the conversion. A
// row that does not convert is answered 404 with the tasks read before it.
// The cases where only the field decides run on each engine; the others
// concern SQLite's storage classes and declared types alone.
#include <cstdint>
#include <optional>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// The task one stored row must be listed as; its key is always 1.
struct listed_task {
  std::string name;
  std::int64_t points;
};

// The body of GET /getTasks listing `task` alone.
std::string listing_of(const listed_task& task) {
  return "{\n    \"tasks\": [\n        {\n            \"tid\": 1,\n            \"name\": \"" +
         task.name + "\",\n            \"points\": " + std::to_string(task.points) +
         "\n        }\n    ]\n}";
}

// The catalogue's columns after the key: name and points of these types.
std::string columns(std::string_view name_type, std::string_view points_type) {
  return "name " + std::string(name_type) + ", points " + std::string(points_type);
}

// ---------------------------------------------------------------------------
// One stored row, listed by GET /getTasks.

struct stored_value_case {
  const char* label;
  const char* name_type;              // declared type of column name
  const char* points_type;            // declared type of column points
  const char* values;                 // SQL literals of name and points
  const char* stored;                 // typeof(name) and typeof(points), blank between
  std::optional<listed_task> listed;  // none: the row does not convert
  // The column types on PostgreSQL, which stores every value as its
  // column's type; none for a case of SQLite's alone.
  const char* postgres_name_type = nullptr;
  const char* postgres_points_type = nullptr;
};

constexpr auto does_not_convert = std::nullopt;

// What a value of each kind converts to, on either engine.
const stored_value_case stored_value_cases[] = {
    // Into the integer field: the text of a number, nothing around it.
    {"points_text_digits", "TEXT", "TEXT", "'Run', '12'", "text text", listed_task{"Run", 12},
     "text", "text"},
    {"points_text_with_letter", "TEXT", "TEXT", "'Run', '12a'", "text text", does_not_convert,
     "text", "text"},
    {"points_text_leading_blank", "TEXT", "TEXT", "'Run', ' 12'", "text text", does_not_convert,
     "text", "text"},
    {"points_text_plus_sign", "TEXT", "TEXT", "'Run', '+7'", "text text", listed_task{"Run", 7},
     "text", "text"},
    // A real converts through its shortest decimal text.
    {"points_real_whole", "TEXT", "REAL", "'Run', 3.0", "text real", listed_task{"Run", 3}, "text",
     "double precision"},
    {"points_real_fraction", "TEXT", "REAL", "'Run', 2.5", "text real", does_not_convert, "text",
     "double precision"},
    {"points_real_negative_zero", "TEXT", "REAL", "'Run', -0.0", "text real", listed_task{"Run", 0},
     "text", "double precision"},
    {"points_real_million", "TEXT", "REAL", "'Run', 1e6", "text real", does_not_convert, "text",
     "double precision"},

    // Into the text field.
    {"name_integer", "INTEGER", "INTEGER", "5, 1", "integer integer", listed_task{"5", 1}, "bigint",
     "bigint"},
    {"name_real_fraction", "REAL", "INTEGER", "1.5, 1", "real integer", listed_task{"1.5", 1},
     "double precision", "bigint"},
    {"name_real_million", "REAL", "INTEGER", "1000000.0, 1", "real integer",
     listed_task{"1e+06", 1}, "double precision", "bigint"},
    {"name_real_small_exponent", "REAL", "INTEGER", "1.5e-05, 1", "real integer",
     listed_task{"1.5e-05", 1}, "double precision", "bigint"},
    {"name_real_ten_thousandth", "REAL", "INTEGER", "0.0001, 1", "real integer",
     listed_task{"0.0001", 1}, "double precision", "bigint"},
    {"name_real_six_digits", "REAL", "INTEGER", "123456.0, 1", "real integer",
     listed_task{"123456", 1}, "double precision", "bigint"},
    {"name_null", "TEXT", "INTEGER", "NULL, 1", "null integer", does_not_convert, "text", "bigint"},

    // A boolean column: its values are booleans, which no integer field
    // takes and a text field writes as a word.
    {"points_boolean_from_text", "TEXT", "BOOLEAN", "'Run', '1'", "text integer", does_not_convert,
     "text", "boolean"},
    {"name_boolean_from_text_one", "BOOLEAN", "INTEGER", "'1', 1", "integer integer",
     listed_task{"true", 1}, "boolean", "bigint"},
    {"name_boolean_from_text_zero", "BOOLEAN", "INTEGER", "'0', 1", "integer integer",
     listed_task{"false", 1}, "boolean", "bigint"},

    // A date-time column gives a point in time.
    {"datetime_blank_separated", "DATETIME", "INTEGER", "'2023-07-01 12:34:56', 1", "text integer",
     listed_task{"2023-07-01T12:34:56Z", 1}, "timestamp", "bigint"},
    {"datetime_date_alone", "DATETIME", "INTEGER", "'2023-07-01', 1", "text integer",
     listed_task{"2023-07-01T00:00:00Z", 1}, "date", "bigint"},
};

// What SQLite's storage classes and declared types decide.
const stored_value_case sqlite_stored_value_cases[] = {
    {"points_blob_digits", "TEXT", "BLOB", "'Run', x'3132'", "text blob", listed_task{"Run", 12}},
    {"points_beyond_int64_stored_as_real", "TEXT", "INTEGER", "'Run', 9223372036854775808",
     "text real", does_not_convert},
    // A BOOLEAN column makes an integer a boolean, which no integer field takes.
    {"points_boolean", "TEXT", "BOOLEAN", "'Run', 1", "text integer", does_not_convert},

    {"name_boolean_one", "BOOLEAN", "INTEGER", "1, 1", "integer integer", listed_task{"true", 1}},
    {"name_boolean_zero", "BOOLEAN", "INTEGER", "0, 1", "integer integer", listed_task{"false", 1}},
    {"name_boolean_negative", "BOOLEAN", "INTEGER", "-3, 1", "integer integer",
     listed_task{"false", 1}},

    // A DATETIME column gives a point in time for a text or an integer.
    {"datetime_fraction_and_offset", "DATETIME", "INTEGER", "'2023-07-01T12:34:56.500+02:00', 1",
     "text integer", listed_task{"2023-07-01T12:34:56.5+02:00", 1}},
    {"datetime_utc_letter", "DATETIME", "INTEGER", "'2023-07-01T12:34:56Z', 1", "text integer",
     listed_task{"2023-07-01T12:34:56Z", 1}},
    {"datetime_zero_offset_is_utc", "DATETIME", "INTEGER", "'2023-07-01T12:34:56+00:00', 1",
     "text integer", listed_task{"2023-07-01T12:34:56Z", 1}},
    {"datetime_first_nine_fraction_digits", "DATETIME", "INTEGER",
     "'2023-07-01 12:34:56,123456789123', 1", "text integer",
     listed_task{"2023-07-01T12:34:56.123456789Z", 1}},
    {"datetime_unparsable_text_is_zero_time", "DATETIME", "INTEGER", "'yesterday', 1",
     "text integer", listed_task{"0001-01-01T00:00:00Z", 1}},
    {"datetime_seconds_count", "DATETIME", "INTEGER", "0, 1", "integer integer",
     listed_task{"1970-01-01T00:00:00Z", 1}},
    {"datetime_milliseconds_count", "DATETIME", "INTEGER", "1700000000000, 1", "integer integer",
     listed_task{"2023-11-14T22:13:20Z", 1}},
    {"datetime_real_stays_real", "DATETIME", "INTEGER", "1.5, 1", "real integer",
     listed_task{"1.5", 1}},
    {"timestamp_in_any_letter_case_with_minutes", "TimeStamp", "INTEGER", "'2023-07-01 12:34', 1",
     "text integer", listed_task{"2023-07-01T12:34:00Z", 1}},
    // The declared type is compared whole.
    {"datetime_with_precision_is_text", "DATETIME(6)", "INTEGER", "'2023-07-01 12:34:56', 1",
     "text integer", listed_task{"2023-07-01 12:34:56", 1}},
    {"date_time_in_two_words_is_text", "DATE TIME", "INTEGER", "'2023-07-01 12:34:56', 1",
     "text integer", listed_task{"2023-07-01 12:34:56", 1}},
};

void PrintTo(const stored_value_case& c, std::ostream* out) { *out << c.label; }

class stored_value : public engine_case_test<stored_value_case> {};

TEST_P(stored_value, is_listed_as_converted_or_refused) {
  const auto& c = the_case();
  auto db = activities_with(
      columns(c.name_type, c.points_type),
      c.postgres_name_type ? columns(c.postgres_name_type, c.postgres_points_type) : "");
  ASSERT_NO_FATAL_FAILURE(start_service(
      fixture_sql(db, "INSERT INTO activities VALUES (1, " + std::string(c.values) + ");\n")));
  if (test_engine() == engine::sqlite) {
    ASSERT_EQ(query("SELECT typeof(name) || ' ' || typeof(points) FROM activities"),
              (rows{{c.stored}}))
        << "the fixture row is not stored as the case needs";
  }

  auto answer = exchange(request_bytes("GET", "/getTasks"));

  if (c.listed) {
    auto body = listing_of(*c.listed);
    expect_answer(answer, "HTTP/1.1 200 OK", json_fields(body), body);
  } else {
    expect_answer(answer, "HTTP/1.1 404 Not Found", json_fields("null"), "null");
  }
}

INSTANTIATE_TEST_SUITE_P(rows, stored_value, on_each_engine(stored_value_cases),
                         engine_case_names<&stored_value_case::label>());
INSTANTIATE_TEST_SUITE_P(sqlite_rows, stored_value, on_sqlite_only(sqlite_stored_value_cases),
                         engine_case_names<&stored_value_case::label>());

// ---------------------------------------------------------------------------
// A name sent to POST /addTask into a column declared DATETIME, whose NUMERIC
// affinity stores a text that reads as a number as that number.

struct sent_name_case {
  const char* label;
  const char* name;         // as sent and echoed
  const char* stored_type;  // typeof(name) in the table
  const char* stored;       // the stored value in SQLite's text form
  const char* listed;       // the name GET /getTasks lists
};

const sent_name_case sent_name_cases[] = {
    {"integer_text_becomes_seconds", "007", "integer", "7", "1970-01-01T00:00:07Z"},
    {"real_text_stays_real", "1.5", "real", "1.5", "1.5"},
    {"date_time_text", "2023-07-01 12:34:56", "text", "2023-07-01 12:34:56",
     "2023-07-01T12:34:56Z"},
    {"empty_text_is_zero_time", "", "text", "", "0001-01-01T00:00:00Z"},
};

void PrintTo(const sent_name_case& c, std::ostream* out) { *out << c.label; }

class sent_name : public service_test, public ::testing::WithParamInterface<sent_name_case> {};

TEST_P(sent_name, is_stored_under_numeric_affinity_and_listed_as_a_date_time) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(
      "CREATE TABLE activities (id INTEGER PRIMARY KEY, name DATETIME, points INTEGER);")));
  std::string name = c.name;

  auto added =
      exchange(request_bytes("POST", "/addTask", R"({"name":")" + name + R"(","points":2})"));

  auto echo = "{\n    \"tid\": 0,\n    \"name\": \"" + name + "\",\n    \"points\": 2\n}";
  expect_answer(added, "HTTP/1.1 200 OK", json_fields(echo), echo);
  EXPECT_EQ(query("SELECT typeof(name), name FROM activities"), (rows{{c.stored_type, c.stored}}));
  auto listed = exchange(request_bytes("GET", "/getTasks"));
  auto body = listing_of({c.listed, 2});
  expect_answer(listed, "HTTP/1.1 200 OK", json_fields(body), body);
}

INSTANTIATE_TEST_SUITE_P(names, sent_name, ::testing::ValuesIn(sent_name_cases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tally::blackbox
