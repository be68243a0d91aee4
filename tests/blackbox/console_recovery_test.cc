// The bytes of a recovery record on standard error, in debug and release
// mode, with the request's head and the stack trace of the raising handler;
// and the fatal start-up failure with its thread dump.
#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "service_fixture.h"

#ifndef TALLY_SOURCE_DIR
#error "TALLY_SOURCE_DIR must name the source tree the service was built from"
#endif

namespace tally::blackbox {
namespace {

constexpr std::string_view reset = "\x1b[0m";

// A database with an empty users table and no activities table: GET /getTasks
// cannot run its query, and POST /login finds no user.
database_sql users_table_only() {
  return fixture_sql(
      "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL, password TEXT NOT NULL, "
      "role TEXT);");
}

// Line `number` of the source file `path`, without the white space around it.
std::string source_line(const std::string& path, int number) {
  std::ifstream file(path);
  std::string line;
  for (int i = 0; i < number && std::getline(file, line); ++i) {
  }
  std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// Removes what `pattern` matches at the start of `text`; false when it does
// not match there.
bool consume(std::string& text, const std::regex& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, pattern, std::regex_constants::match_continuous)) {
    return false;
  }
  text.erase(0, static_cast<std::size_t>(match.length(0)));
  return true;
}

// Expects every line of `trace` to be a frame's location, "<file>:<line>
// (0x<hex>)", or the source line that may follow it, "\t<function>: <text>".
void expect_frame_lines(const std::vector<std::string>& trace) {
  static const std::regex location(R"([^\t].*:\d+ \(0x[0-9a-f]+\))");
  static const std::regex source("\t.+: .*");
  bool after_location = false;
  for (const auto& line : trace) {
    bool is_location = std::regex_match(line, location);
    EXPECT_TRUE(is_location || (after_location && std::regex_match(line, source))) << line;
    after_location = is_location;
  }
}

// Expects the first frame of `trace` to lie in the source file `file` (below
// the source tree) with the function `function` and the text of that line.
void expect_first_frame(const std::vector<std::string>& trace, const std::string& file,
                        const std::string& function) {
  ASSERT_GE(trace.size(), 2u);
  std::smatch line;
  const std::regex location(R"((.*):(\d+) \(0x[0-9a-f]+\))");
  ASSERT_TRUE(std::regex_match(trace[0], line, location)) << trace[0];
  const std::string path = std::string(TALLY_SOURCE_DIR) + "/" + file;
  EXPECT_EQ(line[1].str(), path);
  EXPECT_EQ(trace[1], "\t" + function + ": " + source_line(path, std::stoi(line[2].str())));
}

// The stack trace of the recovery record that is the whole of `err`: after
// the red prefix and the logger's date and time, the "[Recovery]" head with
// its time stamp when `recovery_head`, then exactly `middle`, then the trace
// and the reset with a line feed. A test failure gives no lines.
std::vector<std::string> trace_of_record(std::string err, bool recovery_head,
                                         const std::string& middle) {
  static const std::regex record_frame(R"(\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  static const std::regex head(
      R"(\[Recovery\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d panic recovered:\n)");
  const std::string whole = err;
  bool framed = consume(err, record_frame) && (!recovery_head || consume(err, head)) &&
                err.starts_with(middle) && err.ends_with(std::string(reset) + "\n");
  EXPECT_TRUE(framed) << "standard error:\n" << whole;
  if (!framed) return {};
  return lines_of(err.substr(middle.size(), err.size() - middle.size() - reset.size() - 1));
}

bool holds_a_whole_record(const service& svc) {
  std::string err = svc.stderr_text();
  return err.ends_with(std::string(reset) + "\n");
}

// ---------------------------------------------------------------------------
// A failure before anything was sent.

struct mode_case {
  const char* name;
  std::optional<std::string> mode;
  bool dumps_request;
};

const mode_case mode_cases[] = {
    {"debug", std::nullopt, true},
    {"release", "release", false},
};

void PrintTo(const mode_case& c, std::ostream* out) { *out << c.name; }

class record_layout : public service_test, public ::testing::WithParamInterface<mode_case> {};

TEST_P(record_layout, shows_the_failure_and_the_trace_of_the_handler) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service(users_table_only(), c.mode));

  EXPECT_EQ(exchange(request_bytes("GET", "/getTasks")).status, 500);

  auto& svc = running_service();
  ASSERT_TRUE(wait_until([&] { return holds_a_whole_record(svc); })) << svc.stderr_text();
  std::string dump = "GET /getTasks HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
  auto trace =
      trace_of_record(svc.stderr_text(), true,
                      (c.dumps_request ? dump + "\n" : "") + "no such table: activities\n");
  expect_first_frame(trace, "src/app/tasks.cc", "app::getTasks");
  expect_frame_lines(trace);
  // Outward from the handler: the recovery layer that started it.
  EXPECT_NE(
      std::find_if(trace.begin(), trace.end(),
                   [](const auto& line) { return line.starts_with("\tframe::recovery_layer: "); }),
      trace.end())
      << svc.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(modes, record_layout, ::testing::ValuesIn(mode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A failure after the answer was sent, and the request's credentials.

class console_recovery : public service_test {};

TEST_F(console_recovery, failure_after_the_answer_keeps_its_status_and_warns) {
  ASSERT_NO_FATAL_FAILURE(start_service(users_table_only()));
  const std::string body = R"({"name":"nobody","password":"x"})";

  EXPECT_EQ(exchange(request_bytes("POST", "/login", body)).status, 404);

  auto& svc = running_service();
  ASSERT_TRUE(wait_until([&] { return holds_a_whole_record(svc); })) << svc.stderr_text();
  std::string dump = "POST /login HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nContent-Type: application/json\r\n\r\n";
  auto trace = trace_of_record(svc.stderr_text(), true, dump + "\nsql: no rows in result set\n");
  expect_first_frame(trace, "src/app/login.cc", "app::login");

  expect_log_line(404, "POST", "/login");
  auto out = lines_of(svc.stdout_text());
  const std::string warning =
      "[TALLY-debug] [WARNING] Headers were already written. Wanted to override status code 404 "
      "with 500";
  auto warned = std::find(out.begin(), out.end(), warning);
  auto logged = std::find_if(out.begin(), out.end(), [](const std::string& line) {
    return std::regex_match(line, access_log_line(404, "POST", "/login"));
  });
  ASSERT_NE(warned, out.end()) << svc.stdout_text();
  EXPECT_LT(warned - out.begin(), logged - out.begin()) << svc.stdout_text();
}

TEST_F(console_recovery, debug_dump_masks_credentials) {
  ASSERT_NO_FATAL_FAILURE(start_service(users_table_only()));
  std::string request =
      "GET /getTasks HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAuthorization: Basic YW5uOlNlY3JldC0x\r\n"
      "X-Authorization: shown-1\r\nx-api-key: shown-2\r\nCookie: session=Secret-2\r\n"
      "Proxy-Authorization: Basic UHJveHk6U2VjcmV0LTM=\r\n\r\n";

  EXPECT_EQ(exchange(request).status, 500);

  auto& svc = running_service();
  ASSERT_TRUE(wait_until([&] { return holds_a_whole_record(svc); })) << svc.stderr_text();
  std::string dump =
      "GET /getTasks HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAuthorization: *\r\nCookie: *\r\n"
      "Proxy-Authorization: *\r\nX-Api-Key: shown-2\r\nX-Authorization: shown-1\r\n\r\n";
  auto trace = trace_of_record(svc.stderr_text(), true, dump + "\nno such table: activities\n");
  EXPECT_FALSE(trace.empty());
  for (const char* secret : {"YW5uOlNlY3JldC0x", "Secret-2", "UHJveHk6U2VjcmV0LTM="}) {
    EXPECT_EQ(svc.stderr_text().find(secret), std::string::npos) << secret;
  }
}

// ---------------------------------------------------------------------------
// The fatal start-up failure.

TEST(fatal_startup_failure, writes_the_message_and_the_thread_dump_then_exits_2) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  auto prepared = prepare_workdir(dir->path(), users_table_only());
  ASSERT_TRUE(prepared.ok()) << prepared.error();

  auto run = run_to_exit(dir->path(), "Release");

  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 2) << run->ending;
  EXPECT_EQ(run->stdout_text, "");
  const std::string lead =
      "[TALLY] [FATAL] tally mode unknown: Release (available mode: debug release test)\n"
      "\nthread 1 [running]:\n";
  ASSERT_TRUE(run->stderr_text.starts_with(lead)) << run->stderr_text;
  auto trace = lines_of(run->stderr_text.substr(lead.size()));
  expect_first_frame(trace, "src/frame/server/settings.cc", "frame::apply_settings");
  expect_frame_lines(trace);
  auto main_frame = std::find_if(trace.begin(), trace.end(),
                                 [](const auto& line) { return line.starts_with("\tmain: "); });
  ASSERT_NE(main_frame, trace.end()) << run->stderr_text;
  EXPECT_TRUE((main_frame - 1)->starts_with(std::string(TALLY_SOURCE_DIR) + "/src/app/main.cc:"))
      << run->stderr_text;
}

}  // namespace
}  // namespace tally::blackbox
