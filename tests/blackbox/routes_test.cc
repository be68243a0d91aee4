// Dispatch: only the registered method and exact decoded path reach a
// handler; everything else gets the plain-text 404 answer and a log line.
#include <optional>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

struct unrouted_case {
  const char* name;
  const char* method;
  const char* target;
  const char* logged_path;
};

void PrintTo(const unrouted_case& c, std::ostream* out) { *out << c.name; }

class unregistered_route : public service_test,
                           public ::testing::WithParamInterface<unrouted_case> {};

// No case matching, no path cleaning, no 405 for a path registered under
// another method, HEAD not answered by GET routes, and "/" not redirected.
const unrouted_case unrouted_cases[] = {
    {"upper_case_path", "GET", "/GETTASKS", "/GETTASKS"},
    {"double_slash", "GET", "//getTasks", "//getTasks"},
    {"dot_segment", "GET", "/./getTasks", "/./getTasks"},
    {"path_prefix", "GET", "/getTask", "/getTask"},
    {"put_on_post_route", "PUT", "/addTask", "/addTask"},
    {"delete_on_get_route", "DELETE", "/getTasks", "/getTasks"},
    {"options_on_post_route", "OPTIONS", "/login", "/login"},
    {"get_on_post_route", "GET", "/addTask", "/addTask"},
    {"post_on_root", "POST", "/", "/"},
    {"head_on_get_route", "HEAD", "/getTasks", "/getTasks"},
    {"head_on_root", "HEAD", "/", "/"},
};

TEST_P(unregistered_route, answers_plain_404_and_logs_it) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema)));
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, request_bytes(c.method, c.target));

  bool head = std::string_view(c.method) == "HEAD";
  expect_answer(answer, "HTTP/1.1 404 Not Found",
                {"Content-Length: 18", "Content-Type: text/plain"},
                head ? "" : "404 page not found");
  EXPECT_EQ(client->await_state(), connection_state::open) << "after\n" << answer.raw;
  expect_log_line(404, c.method, c.logged_path);
}

INSTANTIATE_TEST_SUITE_P(requests, unregistered_route, ::testing::ValuesIn(unrouted_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class routes : public service_test {};

TEST_F(routes, percent_encoded_path_is_matched_decoded) {
  ASSERT_NO_FATAL_FAILURE(start_service(one_task()));

  auto answer = exchange(request_bytes("GET", "/get%54asks"));

  expect_answer(answer, "HTTP/1.1 200 OK", json_fields(one_task_listing), one_task_listing);
  expect_log_line(200, "GET", "/getTasks");
}

}  // namespace
}  // namespace tally::blackbox
