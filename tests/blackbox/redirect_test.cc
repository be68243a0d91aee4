// The trailing-slash redirect: a path that has no route of its method, but
// would have one with its trailing slash removed or added, is answered by the
// HTTP layer with a redirect, without running any handler chain, so the
// access log gets no line for it.
#include <optional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

const std::string html_type = "Content-Type: text/html; charset=utf-8";

// The link that a GET redirect carries as its body; `href` is already escaped.
std::string link_to(std::string_view href) {
  return "<a href=\"" + std::string(href) + "\">Moved Permanently</a>.\n\n";
}

class trailing_slash_redirect : public service_test {
 protected:
  // Release mode: standard output then carries access-log lines only.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), "release"));
  }
};

struct redirect_case {
  const char* name;
  std::string request;
  std::string status_line;
  std::vector<std::string> fields;  // apart from Date
  std::string body;
};

void PrintTo(const redirect_case& c, std::ostream* out) { *out << c.name; }

redirect_case moved_permanently(const char* name, std::string_view target,
                                std::string_view location, std::string_view href) {
  std::string body = link_to(href);
  return {name,
          request_bytes("GET", target),
          "HTTP/1.1 301 Moved Permanently",
          {"Content-Length: " + std::to_string(body.size()), html_type,
           "Location: " + std::string(location)},
          body};
}

redirect_case post_redirected(const char* name, std::string_view target,
                              std::string_view location) {
  return {name,
          request_bytes("POST", target, task_body),
          "HTTP/1.1 307 Temporary Redirect",
          {"Content-Length: 0", "Location: " + std::string(location)},
          ""};
}

const redirect_case redirect_cases[] = {
    moved_permanently("get_getTasks", "/getTasks/", "/getTasks", "/getTasks"),
    moved_permanently("get_getHistory", "/getHistory/", "/getHistory", "/getHistory"),
    moved_permanently("get_decoded_path", "/get%54asks/", "/getTasks", "/getTasks"),
    moved_permanently("get_keeps_the_query", "/getTasks/?x=1", "/getTasks?x=1", "/getTasks?x=1"),
    moved_permanently("get_escapes_ampersand_and_apostrophe", "/getTasks/?a=1&b='2'",
                      "/getTasks?a=1&b='2'", "/getTasks?a=1&amp;b=&#39;2&#39;"),
    moved_permanently("get_escapes_angle_brackets_and_quote", "/getTasks/?q=<\">",
                      "/getTasks?q=<\">", "/getTasks?q=&lt;&#34;&gt;"),
    moved_permanently("get_frontend_gets_its_slash", "/frontend", "/frontend/", "/frontend/"),
    {"head_frontend_gets_its_slash",
     request_bytes("HEAD", "/frontend"),
     "HTTP/1.1 307 Temporary Redirect",
     {html_type, "Location: /frontend/"},
     ""},
    post_redirected("post_addTask", "/addTask/", "/addTask"),
    post_redirected("post_login", "/login/", "/login"),
    post_redirected("post_completeTask", "/completeTask/", "/completeTask"),
    post_redirected("post_keeps_the_query", "/addTask/?x=1", "/addTask?x=1"),
};

class redirect_answer : public trailing_slash_redirect,
                        public ::testing::WithParamInterface<redirect_case> {};

// The connection stays open after a redirect (a POST's body is read and
// discarded), and the request after it is the only one logged.
TEST_P(redirect_answer, is_exact_and_not_logged) {
  const auto& c = GetParam();
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, c.request);

  expect_answer(answer, c.status_line, c.fields, c.body);
  expect_only_the_next_request_logged(*client);
}

INSTANTIATE_TEST_SUITE_P(requests, redirect_answer, ::testing::ValuesIn(redirect_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct prefix_case {
  const char* name;
  const char* method;
  const char* target;
  const char* prefix;  // the X-Forwarded-Prefix value
  const char* location;
};

void PrintTo(const prefix_case& c, std::ostream* out) { *out << c.name; }

// The prefix is cleaned as a path, stripped of everything but letters,
// digits, "/" and "-", and ignored when it cleans to ".".
const prefix_case prefix_cases[] = {
    {"plain", "GET", "/getTasks/", "/api", "/api/getTasks"},
    {"trailing_slash_dropped", "GET", "/getTasks/", "/api/", "/api/getTasks"},
    {"repeated_slashes_collapsed", "GET", "/getTasks/", "//api//v1", "/api/v1/getTasks"},
    {"dot_segments_resolved", "GET", "/getTasks/", "/v1/../v2", "/v2/getTasks"},
    {"unsafe_characters_deleted", "GET", "/getTasks/", "/a b<c", "/abc/getTasks"},
    {"punctuation_deleted", "GET", "/getTasks/", "/a_b.c~d", "/abcd/getTasks"},
    {"cleaning_to_dot_ignored", "GET", "/getTasks/", "x/..", "/getTasks"},
    {"empty_ignored", "GET", "/getTasks/", "", "/getTasks"},
    {"on_post", "POST", "/addTask/", "/api", "/api/addTask"},
};

class forwarded_prefix : public trailing_slash_redirect,
                         public ::testing::WithParamInterface<prefix_case> {};

TEST_P(forwarded_prefix, heads_the_location) {
  const auto& c = GetParam();
  std::string method = c.method;

  auto answer =
      exchange(with_fields(request_bytes(method, c.target, method == "POST" ? task_body : ""),
                           "X-Forwarded-Prefix: " + std::string(c.prefix) + "\r\n"));

  EXPECT_EQ(answer.status_line,
            method == "GET" ? "HTTP/1.1 301 Moved Permanently" : "HTTP/1.1 307 Temporary Redirect")
      << answer.raw;
  EXPECT_EQ(answer.values("Location"), std::vector<std::string>{c.location}) << answer.raw;
}

INSTANTIATE_TEST_SUITE_P(prefixes, forwarded_prefix, ::testing::ValuesIn(prefix_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct unredirected_case {
  const char* name;
  const char* method;
  const char* target;
};

void PrintTo(const unredirected_case& c, std::ostream* out) { *out << c.name; }

// A redirect is due only when the other path has a route of the same method.
const unredirected_case unredirected_cases[] = {
    {"get_on_post_route", "GET", "/addTask/"},   {"post_on_get_route", "POST", "/getTasks/"},
    {"head_on_get_route", "HEAD", "/getTasks/"}, {"two_trailing_slashes", "GET", "/getTasks//"},
    {"other_case", "GET", "/GETTASKS/"},
};

class not_redirected : public trailing_slash_redirect,
                       public ::testing::WithParamInterface<unredirected_case> {};

TEST_P(not_redirected, answers_plain_404_and_logs_it) {
  const auto& c = GetParam();

  auto answer = exchange(request_bytes(c.method, c.target));

  bool head = std::string_view(c.method) == "HEAD";
  expect_answer(answer, "HTTP/1.1 404 Not Found",
                {"Content-Length: 18", "Content-Type: text/plain"},
                head ? "" : "404 page not found");
  expect_log_line(404, c.method, c.target);
}

INSTANTIATE_TEST_SUITE_P(requests, not_redirected, ::testing::ValuesIn(unredirected_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A client that follows the 307 sends the same POST, body and all, to the
// Location; here on the same connection, as browsers do.
TEST_F(trailing_slash_redirect, followed_post_stores_its_body) {
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto redirect = exchange(*client, request_bytes("POST", "/addTask/", task_body));
  ASSERT_EQ(redirect.status_line, "HTTP/1.1 307 Temporary Redirect") << redirect.raw;
  auto location = redirect.values("Location");
  ASSERT_EQ(location, std::vector<std::string>{"/addTask"}) << redirect.raw;
  EXPECT_TRUE(query("SELECT * FROM activities").empty()) << "the redirect stored a row";

  auto added = exchange(*client, request_bytes("POST", location.front(), task_body));

  const std::string echoed = "{\n    \"tid\": 0,\n    \"name\": \"Run\",\n    \"points\": 5\n}";
  expect_answer(added, "HTTP/1.1 200 OK", json_fields(echoed), echoed);
  EXPECT_EQ(query("SELECT name, points FROM activities"), (rows{{"Run", "5"}}));
}

class redirect_note : public service_test {};

// Debug mode notes each redirect on standard output: the code, the new path
// and the new URL, in place of an access-log line.
TEST_F(redirect_note, replaces_the_access_log_line_in_debug_mode) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema)));
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto got = exchange(*client, request_bytes("GET", "/getTasks/?x=1"));
  auto posted = exchange(*client, request_bytes("POST", "/addTask/", task_body));
  exchange(*client, request_bytes("GET", "/nowhere"));
  expect_log_line(404, "GET", "/nowhere");

  EXPECT_EQ(got.status, 301) << got.raw;
  EXPECT_EQ(posted.status, 307) << posted.raw;
  auto out = running_service().stdout_text();
  EXPECT_TRUE(has_line(
      out, std::regex(R"(\[TALLY-debug\] redirecting request 301: /getTasks --> /getTasks\?x=1)")))
      << out;
  EXPECT_TRUE(has_line(
      out, std::regex(R"(\[TALLY-debug\] redirecting request 307: /addTask --> /addTask)")))
      << out;
  EXPECT_FALSE(has_line(out, std::regex(R"(\[TALLY\] .*"/(getTasks|addTask)/.*)"))) << out;
}

}  // namespace
}  // namespace tally::blackbox
