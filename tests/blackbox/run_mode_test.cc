// The run mode, read from TALLY_MODE at start: an unknown value stops
// start-up with status 2; only debug mode prints debug messages.
#include <algorithm>
#include <optional>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// Lines are compared from their first character, so the marker further along a line does not count
// as a debug line.
constexpr std::string_view debug_prefix = "[TALLY-debug]";

bool is_debug_line(const std::string& line) { return line.starts_with(debug_prefix); }

class unknown_mode : public ::testing::TestWithParam<const char*> {};

// The working directory gets a valid database first, so that the mode is what is left to stop the
// service. The process is run until it exits, hence the plain parameter fixture and not
// service_test, which expects a service still running at the end.
TEST_P(unknown_mode, stops_start_up_with_status_2) {
  const std::string mode = GetParam();
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  auto prepared = prepare_workdir(dir->path(), fixture_sql(activities_schema));
  ASSERT_TRUE(prepared.ok()) << prepared.error();

  auto run = run_to_exit(dir->path(), mode);

  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 2) << run->ending << "; standard error:\n" << run->stderr_text;
  EXPECT_NE(run->stderr_text.find("tally mode unknown: " + mode +
                                  " (available mode: debug release test)"),
            std::string::npos)
      << run->stderr_text;
}

// The value is compared exactly, case included.
INSTANTIATE_TEST_SUITE_P(values, unknown_mode, ::testing::Values("Release", "DEBUG", "verbose"),
                         [](const auto& info) { return std::string(info.param); });

struct known_mode_case {
  const char* name;
  // nullopt stands for the variable left unset and "" for one set to nothing; the table expects
  // debug mode from both.
  std::optional<std::string> mode;
  bool debug;
};

const known_mode_case known_mode_cases[] = {
    {"unset", std::nullopt, true}, {"empty", "", true},     {"debug", "debug", true},
    {"release", "release", false}, {"test", "test", false},
};

void PrintTo(const known_mode_case& c, std::ostream* out) { *out << c.name; }

class known_mode : public service_test, public ::testing::WithParamInterface<known_mode_case> {};

TEST_P(known_mode, prints_debug_messages_only_in_debug_mode) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), c.mode));
  exchange(request_bytes("GET", "/getTasks"));
  // Waiting for this line also orders the test: the output read below is sure to hold the
  // request's entry, so the loop over it cannot pass on an empty list.
  expect_log_line(200, "GET", "/getTasks");

  auto out = lines_of(running_service().stdout_text());
  if (c.debug) {
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), is_debug_line))
        << "standard output:\n"
        << running_service().stdout_text();
    // The checks below are for the quiet modes; debug output would fail them.
    return;
  }
  // Standard output holds the access log and nothing else.
  auto log_line = access_log_line(200, "GET", "/getTasks");
  // regex_match must cover the whole line, so extra text before or after the log entry fails as
  // well.
  for (const auto& line : out) EXPECT_TRUE(std::regex_match(line, log_line)) << line;
  // Standard error may hold other messages in these modes; just the debug prefix is ruled out.
  for (const auto& line : lines_of(running_service().stderr_text())) {
    EXPECT_FALSE(is_debug_line(line)) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(values, known_mode, ::testing::ValuesIn(known_mode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
