// What the service writes on its two standard streams: the access-log line
// (its layout, colour on a terminal, the path and client fields), the
// start-up messages of debug mode and the silence of release mode, the
// listening failure, and the notice for a query holding a semicolon.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

const std::string time_stamp = R"(\d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2})";
const std::string latency = R"( *(?:\d+(?:\.\d+)?(?:ns|µs|ms|s)|(?:\d+h)?\d+m\d+(?:\.\d+)?s))";

std::size_t count_lines(std::string_view text, const std::regex& pattern) {
  auto lines = lines_of(text);
  return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return std::regex_match(line, pattern);
  }));
}

class console_log : public service_test {};

TEST_F(console_log, plain_line_has_the_exact_layout_and_no_escape_byte) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), "release"));

  exchange(request_bytes("GET", "/getTasks"));

  expect_log_line(200, "GET", "/getTasks");
  std::string out = running_service().stdout_text();
  EXPECT_EQ(count_lines(out, access_log_line(200, "GET", "/getTasks")), 1u) << out;
  EXPECT_EQ(lines_of(out).size(), 1u) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

struct colour_case {
  const char* name;
  bool terminal;
  std::optional<std::string> term;
  bool coloured;
};

void PrintTo(const colour_case& c, std::ostream* out) { *out << c.name; }

const colour_case colour_cases[] = {
    {"terminal_xterm", true, "xterm", true},
    {"terminal_without_term", true, std::nullopt, true},
    {"terminal_Dumb_is_not_dumb", true, "Dumb", true},
    {"terminal_dumb", true, "dumb", false},
    {"file_xterm", false, "xterm", false},
};

class access_log_colour : public service_test, public ::testing::WithParamInterface<colour_case> {};

// The status and the method fields are coloured only when standard output is
// a terminal and TERM is not exactly "dumb".
TEST_P(access_log_colour, follows_the_terminal_and_term) {
  const auto& c = GetParam();
  start_options options;
  options.mode = "release";
  options.term = c.term;
  options.stdout_on_terminal = c.terminal;
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), options));

  exchange(request_bytes("GET", "/getTasks"));
  exchange(request_bytes("POST", "/nowhere", "{}"));

  std::regex get_line = access_log_line(200, "GET", "/getTasks");
  std::regex post_line = access_log_line(404, "POST", "/nowhere");
  if (c.coloured) {
    get_line = std::regex(R"(\[TALLY\] )" + time_stamp + " \\|\x1b\\[97;42m 200 \x1b\\[0m\\| " +
                          latency + R"( \|       127\.0\.0\.1 \|)" +
                          "\x1b\\[97;44m GET     \x1b\\[0m \"/getTasks\"");
    post_line =
        std::regex(R"(\[TALLY\] )" + time_stamp + " \\|\x1b\\[90;43m 404 \x1b\\[0m\\| " + latency +
                   R"( \|       127\.0\.0\.1 \|)" + "\x1b\\[97;46m POST    \x1b\\[0m \"/nowhere\"");
  }
  EXPECT_TRUE(wait_until([&] {
    std::string out = running_service().stdout_text();
    return has_line(out, get_line) && has_line(out, post_line);
  })) << "standard output:\n"
      << running_service().stdout_text();
  std::string out = running_service().stdout_text();
  EXPECT_EQ(lines_of(out).size(), 2u) << out;
  if (!c.coloured) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(outputs, access_log_colour, ::testing::ValuesIn(colour_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The path is logged decoded, with the query as received, in double quotes.
// The client is the peer, unless the loopback peer forwards for another.
TEST_F(console_log, path_and_client_fields) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), "release"));
  struct {
    const char* target;
    const char* fields;
    int status;
    const char* path;
    const char* client;
  } cases[] = {
      {"/getTasks?a=1", "", 200, "/getTasks?a=1", "127.0.0.1"},
      {"/getTasks?q=%20x", "", 200, "/getTasks?q=%20x", "127.0.0.1"},
      {"/getTasks?", "", 200, "/getTasks", "127.0.0.1"},
      {"/a%20b", "", 404, "/a b", "127.0.0.1"},
      {"/a%22b", "", 404, "/a\"b", "127.0.0.1"},
      {"/x", "X-Forwarded-For: 10.0.0.1, 10.0.0.2\r\n", 404, "/x", "10.0.0.2"},
      {"/y", "X-Forwarded-For: unknown\r\n", 404, "/y", "127.0.0.1"},
      {"/z", "X-Real-IP: 10.0.0.7\r\n", 404, "/z", "10.0.0.7"},
  };
  for (const auto& c : cases) {
    exchange(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + c.fields +
             "\r\n");
    auto line = access_log_line(c.status, "GET", c.path, c.client);
    EXPECT_TRUE(wait_until([&] { return has_line(running_service().stdout_text(), line); }))
        << "no line for " << c.target << " " << c.fields << "; standard output:\n"
        << running_service().stdout_text();
  }
}

// Everything debug mode prints before the first request, in order. The
// template listing and the page routes come between the API routes and the
// listening notice; every proxy being trusted is not warned about, since only
// loopback peers are.
TEST_F(console_log, debug_start_up_prints_warnings_routes_and_listening_notice) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema)));

  const std::vector<std::string> first_lines = {
      "[TALLY-debug] [WARNING] Creating an Engine instance with the Logger and Recovery "
      "middleware already attached.",
      "",
      "[TALLY-debug] [WARNING] Running in \"debug\" mode. Switch to \"release\" mode in "
      "production.",
      " - using env:\texport TALLY_MODE=release",
      " - using code:\tframe::set_run_mode(frame::run_mode::release)",
      "",
      "[TALLY-debug] POST   /login                    --> app::login (3 handlers)",
      "[TALLY-debug] POST   /completeTask             --> app::completeTask (3 handlers)",
      "[TALLY-debug] POST   /addTask                  --> app::addTask (3 handlers)",
      "[TALLY-debug] GET    /getTasks                 --> app::getTasks (3 handlers)",
      "[TALLY-debug] GET    /getHistory               --> app::getHistory (3 handlers)",
  };
  std::string out = running_service().stdout_text();
  auto lines = lines_of(out);
  ASSERT_GT(lines.size(), first_lines.size()) << out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + first_lines.size()),
            first_lines)
      << out;
  EXPECT_EQ(lines.back(), "[TALLY-debug] Listening and serving HTTP on 0.0.0.0:8080") << out;
  EXPECT_TRUE(out.ends_with("\n")) << out;
  EXPECT_EQ(out.find("trusted all proxies"), std::string::npos) << out;
  EXPECT_EQ(running_service().stderr_text(), "");
}

class quiet_start_up : public service_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(quiet_start_up, prints_nothing_before_the_first_request) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), GetParam()));

  EXPECT_EQ(running_service().stdout_text(), "");
  EXPECT_EQ(running_service().stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(modes, quiet_start_up, ::testing::Values("release", "test"),
                         [](const auto& info) { return std::string(info.param); });

// A listening socket of the test's own on 0.0.0.0:8080.
class port_holder {
 public:
  port_holder() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8080);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 1) != 0) {
      error_ = std::strerror(errno);
    }
  }
  port_holder(const port_holder&) = delete;
  port_holder& operator=(const port_holder&) = delete;
  ~port_holder() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Empty when the port is held.
  const std::string& error() const { return error_; }

 private:
  int fd_;
  std::string error_;
};

// The listening failure is one line on standard error in every mode: the
// debug prefix in debug mode, the standard logger's date and time otherwise.
struct taken_port_case {
  const char* name;
  std::optional<std::string> mode;
  const char* last_stdout_line;  // nullptr: nothing on standard output
  const char* stderr_head;       // a pattern, before the failure's text
};

void PrintTo(const taken_port_case& c, std::ostream* out) { *out << c.name; }

const char* const logger_stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

const taken_port_case taken_port_cases[] = {
    {"debug", std::nullopt, "[TALLY-debug] Listening and serving HTTP on 0.0.0.0:8080",
     R"(\[TALLY-debug\] \[ERROR\] )"},
    {"release", "release", nullptr, logger_stamp},
    {"test", "test", nullptr, logger_stamp},
};

class taken_port : public ::testing::TestWithParam<taken_port_case> {};

TEST_P(taken_port, reports_the_failure_on_standard_error_and_exits_1) {
  const auto& c = GetParam();
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  auto prepared = prepare_workdir(dir->path(), fixture_sql(activities_schema));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  port_holder holder;
  ASSERT_EQ(holder.error(), "") << "cannot hold port 8080";

  auto run = run_to_exit(dir->path(), c.mode);

  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 1) << run->ending << "; standard error:\n" << run->stderr_text;
  const std::regex failure_line(std::string(c.stderr_head) +
                                R"(listen tcp 0\.0\.0\.0:8080: bind: address already in use\n)");
  EXPECT_TRUE(std::regex_match(run->stderr_text, failure_line)) << run->stderr_text;
  if (c.last_stdout_line) {
    auto lines = lines_of(run->stdout_text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_stdout_line) << run->stdout_text;
  } else {
    EXPECT_EQ(run->stdout_text, "");
  }
}

INSTANTIATE_TEST_SUITE_P(modes, taken_port, ::testing::ValuesIn(taken_port_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// One notice per request whose raw query holds ";", in every mode, whatever
// the answer; a semicolon in the path or percent-encoded earns none.
TEST_F(console_log, semicolon_in_the_query_gives_one_notice_per_request) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), "release"));
  const std::regex notice(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: URL query contains semicolon, which is no )"
      R"(longer a supported separator; parts of the query may be stripped when parsed; see )"
      R"(README\.md#query-strings)");
  struct {
    const char* target;
    std::size_t notices_so_far;
  } cases[] = {
      {"/getTasks?a=1", 0}, {"/a;b", 0},           {"/getTasks?a%3Bb", 0}, {"/getTasks?a=1;b=2", 1},
      {"/nowhere?;", 2},    {"/getTasks/?x;y", 3}, {"/getTasks?;;;", 4},
  };
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));
  for (const auto& c : cases) {
    exchange(*client, request_bytes("GET", c.target));
    std::string err = running_service().stderr_text();
    EXPECT_EQ(count_lines(err, notice), c.notices_so_far) << "after " << c.target << ":\n" << err;
    EXPECT_EQ(lines_of(err).size(), c.notices_so_far) << "after " << c.target << ":\n" << err;
  }
}

}  // namespace
}  // namespace tally::blackbox
