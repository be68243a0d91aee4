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
  return fixture_sql("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, password TEXT, "
                     "role TEXT);");
}

struct mode_case {
  const char* name;
  std::optional<std::string> mode;
  bool dumps_request;  // debug mode puts the request's head in the record
};

const mode_case mode_cases[] = {
    {"debug_mode", std::nullopt, true},
    {"release_mode", "release", false},
};

void PrintTo(const mode_case& c, std::ostream* out) { *out << c.name; }

class failed_request : public service_test, public ::testing::WithParamInterface<mode_case> {};

TEST_P(failed_request, answers_empty_500_and_writes_a_recovery_record) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service(without_activities(), c.mode));
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, request_bytes("GET", "/getTasks"));

  expect_answer(answer, "HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"}, "");
  expect_log_line(500, "GET", "/getTasks");
  auto& svc = running_service();
  EXPECT_TRUE(wait_until([&] {
    return svc.stderr_text().find("no such table: activities") != std::string::npos;
  })) << "standard error:\n" << svc.stderr_text();
  EXPECT_NE(svc.stderr_text().find("[Recovery] "), std::string::npos) << svc.stderr_text();
  bool dumped = svc.stderr_text().find("GET /getTasks HTTP/1.1\r\n") != std::string::npos;
  EXPECT_EQ(dumped, c.dumps_request) << "standard error:\n" << svc.stderr_text();

  // The same connection serves the next request.
  auto next = exchange(*client, request_bytes("GET", "/GETTASKS"));
  EXPECT_EQ(next.status_line, "HTTP/1.1 404 Not Found");
}

INSTANTIATE_TEST_SUITE_P(modes, failed_request, ::testing::ValuesIn(mode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
