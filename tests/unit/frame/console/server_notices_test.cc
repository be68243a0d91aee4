// The server's notices on standard error: which queries earn the semicolon
// notice, and the accept-error notice's line.
#include "frame/console/server_notices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <string_view>

#include "captured_output.h"

namespace frame {
namespace {

using namespace std::chrono_literals;

TEST(ServerNoticesTest, OnlyARawSemicolonEarnsTheSemicolonNotice) {
  const struct {
    std::string_view query;
    bool notice;
  } cases[] = {
      {"", false},       {"a=1&b=2", false}, {"a=%3B", false},
      {"a=1;b=2", true}, {";", true},        {"a=1&b=x;", true},
  };
  for (const auto& c : cases) EXPECT_EQ(query_has_semicolon(c.query), c.notice) << c.query;
}

// One line: the local date and time, a blank, then the notice.
TEST(ServerNoticesTest, AcceptErrorNoticeNamesTheErrorAndTheDelay) {
  const struct {
    std::string_view error;
    std::chrono::nanoseconds delay;
    const char* text;
  } cases[] = {
      {"accept: Too many open files", 5ms,
       "http: Accept error: accept: Too many open files; retrying in 5ms\n"},
      {"thread: Resource temporarily unavailable", 1s,
       "http: Accept error: thread: Resource temporarily unavailable; retrying in 1s\n"},
  };
  const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const auto& c : cases) {
    std::string line =
        frame_test::output_of(STDERR_FILENO, [&] { print_accept_error_notice(c.error, c.delay); });
    ASSERT_GE(line.size(), 20u) << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, 20), stamp)) << line;
    EXPECT_EQ(line.substr(20), c.text);
  }
}

}  // namespace
}  // namespace frame
