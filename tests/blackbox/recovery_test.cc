// The recovery layer: a request that fails before anything was sent gets an
// empty 500, a recovery record goes to standard error, and the service and
// the connection carry on.
#include <optional>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// A database without the activities table: GET /getTasks cannot run its query.
database_sql without_activities() {
  return fixture_sql(
      "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, password TEXT, "
      "role TEXT);");
}

struct failure_case {
  const char* name;
  database_fixture db;
  std::optional<std::string> mode;
  const char* failure_text;  // the database error the record carries
  bool dumps_request;        // debug mode puts the request's head in the record
  bool makes_empty_file;     // opening creates ./database/data.db with zero bytes
};

const failure_case failure_cases[] = {
    {"missing_table_in_debug_mode", without_activities(), std::nullopt, "no such table: activities",
     true, false},
    {"missing_table_in_release_mode", without_activities(), "release", "no such table: activities",
     false, false},
    {"missing_database_dir", no_database_dir{}, "release",
     "unable to open database file: no such file or directory", false, false},
    {"database_file_made_empty", empty_database_dir{}, "release", "no such table: activities",
     false, true},
};

void PrintTo(const failure_case& c, std::ostream* out) { *out << c.name; }

class failed_request : public service_test, public ::testing::WithParamInterface<failure_case> {};

TEST_P(failed_request, answers_empty_500_and_writes_a_recovery_record) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service(c.db, c.mode));
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, request_bytes("GET", "/getTasks"));

  expect_answer(answer, "HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"}, "");
  expect_log_line(500, "GET", "/getTasks");
  auto& svc = running_service();
  EXPECT_TRUE(wait_until([&] {
    return svc.stderr_text().find(c.failure_text) != std::string::npos;
  })) << "standard error:\n"
      << svc.stderr_text();
  EXPECT_NE(svc.stderr_text().find("[Recovery] "), std::string::npos) << svc.stderr_text();
  bool dumped = svc.stderr_text().find("GET /getTasks HTTP/1.1\r\n") != std::string::npos;
  EXPECT_EQ(dumped, c.dumps_request) << "standard error:\n" << svc.stderr_text();

  if (c.makes_empty_file) {
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(database_file(workdir()), error), 0u) << error.message();
  }

  // The same connection serves the next request.
  auto next = exchange(*client, request_bytes("GET", "/GETTASKS"));
  EXPECT_EQ(next.status_line, "HTTP/1.1 404 Not Found");
}

INSTANTIATE_TEST_SUITE_P(databases, failed_request, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class database_recovery : public service_test {};

// A failed open is not remembered: the first request after the file appears
// is served without a restart.
TEST_F(database_recovery, service_uses_the_database_once_it_appears) {
  ASSERT_NO_FATAL_FAILURE(start_service(no_database_dir{}, "release"));
  EXPECT_EQ(exchange(request_bytes("GET", "/getTasks")).status, 500);

  std::error_code error;
  std::filesystem::create_directory(workdir() / "database", error);
  ASSERT_FALSE(error) << error.message();
  auto made = run_sql(database_file(workdir()), std::string(activities_schema));
  ASSERT_TRUE(made.ok()) << made.error();
  auto answer = exchange(request_bytes("GET", "/getTasks"));

  const std::string body = "{\n    \"tasks\": null\n}";
  expect_answer(answer, "HTTP/1.1 200 OK", json_fields(body), body);
}

}  // namespace
}  // namespace tally::blackbox
