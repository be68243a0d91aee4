// The server's notices on standard error: which queries earn the semicolon
// notice, and the lines of the accept-error and listening-failure notices.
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

// A notice is one line: the local date and time, a blank, then its text.
// Returns the text, or a mark of the stamp that is missing.
std::string text_after_stamp(const std::string& line) {
  const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  if (line.size() < 20 || !std::regex_match(line.substr(0, 20), stamp)) {
    return "no stamp: " + line;
  }
  return line.substr(20);
}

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
  for (const auto& c : cases) {
    std::string line =
        frame_test::output_of(STDERR_FILENO, [&] { print_accept_error_notice(c.error, c.delay); });
    EXPECT_EQ(text_after_stamp(line), c.text);
  }
}

TEST(ServerNoticesTest, ListeningFailureNoticeIsTheFailureAlone) {
  const std::string failure = "listen tcp 0.0.0.0:8080: bind: address already in use";
  std::string line =
      frame_test::output_of(STDERR_FILENO, [&] { print_listening_failure_notice(failure); });
  EXPECT_EQ(text_after_stamp(line), failure + "\n");
}

}  // namespace
}  // namespace frame
