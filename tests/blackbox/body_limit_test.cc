// TALLY_MAX_BODY_BYTES: a request body over it is answered 413 and the
// connection closed, before the body is read where the head announces its
// length; a body at the limit is served; unset or empty, there is no limit;
// any other value than a whole number of bytes above 0 stops start-up.
#include <string>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

constexpr std::size_t limit = 100;
constexpr std::string_view refusal_body = "413 Payload Too Large";

// An addTask body of exactly `size` bytes.
std::string task_body_of_size(std::size_t size) {
  const std::string head = R"({"name":")";
  const std::string tail = R"(","points":5})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// `body` in chunks of 40 bytes, and the last chunk.
std::string chunked(std::string_view body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 40) {
    std::string_view chunk = body.substr(at, 40);
    char size_line[16];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    out += size_line + std::string(chunk) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string chunked_request(std::string_view body) {
  return "POST /addTask HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
         chunked(body);
}

struct limit_case {
  const char* name;
  std::string request;
  bool refused;
};

const std::vector<limit_case> limit_cases = {
    {"length_over", request_bytes("POST", "/addTask", task_body_of_size(limit + 1)), true},
    {"length_at", request_bytes("POST", "/addTask", task_body_of_size(limit)), false},
    {"chunked_over", chunked_request(task_body_of_size(limit + 1)), true},
    {"chunked_at", chunked_request(task_body_of_size(limit)), false},
    // The client waits for "100 Continue" before it sends the body: the 413
    // comes in its place.
    {"length_over_expecting_continue",
     with_fields("POST /addTask HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: "
                 "application/json\r\nContent-Length: 101\r\n\r\n",
                 "Expect: 100-continue\r\n"),
     true},
};

void PrintTo(const limit_case& c, std::ostream* out) { *out << c.name; }

class body_limit : public service_test, public ::testing::WithParamInterface<limit_case> {};

TEST_P(body_limit, refuses_a_body_over_it_and_serves_one_at_it) {
  const limit_case& c = GetParam();
  start_options options;
  options.mode = "release";  // standard output carries access-log lines only
  options.max_body_bytes = std::to_string(limit);
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), options));
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  response answer = exchange(*client, c.request);

  if (c.refused) {
    expect_answer(answer, "HTTP/1.1 413 Payload Too Large",
                  {"Content-Type: text/plain; charset=utf-8", "Connection: close",
                   "Content-Length: " + std::to_string(refusal_body.size())},
                  refusal_body);
    EXPECT_EQ(client->await_state(closing_wait), connection_state::closed);
    EXPECT_EQ(query("SELECT count(*) FROM activities"), rows{{"0"}});
    expect_log_line(413, "POST", "/addTask");
    EXPECT_EQ(lines_of(running_service().stdout_text()).size(), 1u)
        << running_service().stdout_text();
  } else {
    EXPECT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(client->await_state(), connection_state::open);
    EXPECT_EQ(query("SELECT length(name) FROM activities"), rows{{std::to_string(limit - 22)}});
  }
}

INSTANTIATE_TEST_SUITE_P(requests, body_limit, ::testing::ValuesIn(limit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unset or empty, the setting sets no limit: a body far over the limit above
// is served as ever.
class no_body_limit : public service_test,
                      public ::testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(no_body_limit, serves_a_long_body) {
  start_options options;
  options.mode = "release";
  options.max_body_bytes = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), options));
  const std::string name(512 * 1024, 'a');
  const std::string body = R"({"name":")" + name + R"(","points":5})";

  response answer = exchange(request_bytes("POST", "/addTask", body));

  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(answer.body == "{\n    \"tid\": 0,\n    \"name\": \"" + name + "\",\n    \"points\": 5\n}")
      << answer.body.substr(0, 200);
  EXPECT_EQ(query("SELECT length(name) FROM activities"), rows{{std::to_string(name.size())}});
}

INSTANTIATE_TEST_SUITE_P(settings, no_body_limit,
                         ::testing::Values(std::nullopt, std::optional<std::string>("")),
                         [](const auto& info) { return info.param ? "empty" : "unset"; });

// Every other value ends start-up with status 2 and names what is accepted.
class invalid_body_limit : public ::testing::TestWithParam<const char*> {};

TEST_P(invalid_body_limit, stops_start_up_with_status_2) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  ASSERT_TRUE(prepare_workdir(dir->path(), one_task()).ok());
  start_options options;
  options.max_body_bytes = GetParam();

  auto run = run_to_exit(dir->path(), options);

  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 2) << run->ending << "; standard error:\n" << run->stderr_text;
  const auto lines = lines_of(run->stderr_text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[TALLY] [FATAL] TALLY_MAX_BODY_BYTES is no whole number of bytes "
                           "above 0: " + std::string(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(values, invalid_body_limit,
                         ::testing::Values("0", "-1", "+5", " 5", "5 ", "1.5", "1e6", "1MiB", "abc",
                                           "18446744073709551616"),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

}  // namespace
}  // namespace tally::blackbox
