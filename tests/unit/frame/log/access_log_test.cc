// The exact texts of the access-log line.
#include "frame/log/access_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "frame/console/console.h"

namespace frame {
namespace {

using std::chrono::nanoseconds;

// Lines as tally's tag heads them.
class AccessLogTest : public ::testing::Test {
 protected:
  // The tag is set through a free function and not on an object, so each test sets it anew before
  // comparing whole lines.
  void SetUp() override { set_console_tag("TALLY"); }
};

TEST_F(AccessLogTest, LineLayoutWithoutAndWithColour) {
  access_entry e;
  e.time_stamp = "2026/12/20 - 22:40:01";
  e.status = 200;
  // 123456 ns is shown as 123.456µs, nine characters padded on the left to 13. The µ takes two
  // bytes in UTF-8, so padding by bytes would come out one space short.
  e.latency = nanoseconds(123'456);
  e.client_address = "127.0.0.1";
  e.method = "GET";
  e.path = "/getTasks";
  EXPECT_EQ(format_access_line(e, false),
            "[TALLY] 2026/12/20 - 22:40:01 | 200 |     123.456µs |       127.0.0.1 | GET      "
            "\"/getTasks\"\n");
  EXPECT_EQ(
      format_access_line(e, true),
      "[TALLY] 2026/12/20 - 22:40:01 |\x1b[97;42m 200 \x1b[0m|     123.456µs |       127.0.0.1 |"
      "\x1b[97;44m GET     \x1b[0m \"/getTasks\"\n");
  // The error text follows the finished line as it is. It brings its own line break, and no other
  // is added.
  e.error_text = "Error #01: broken\n";
  EXPECT_TRUE(format_access_line(e, false).ends_with("\"/getTasks\"\nError #01: broken\n"));
}

// Widths count characters, and a longer value is never cut.
TEST_F(AccessLogTest, WideFieldsAreNotCut) {
  access_entry e;
  e.time_stamp = "2026/12/20 - 22:40:01";
  e.status = 1000;
  // This is 7203.456789012 seconds, or 2 hours, 0 minutes and a little over 3 seconds; at this
  // size the fraction is not shown. The status, address and method below are each wider than their
  // columns of 3, 15 and 7 and push the rest of the line to the right.
  e.latency = nanoseconds(7'203'456'789'012);
  e.client_address = "2001:db8:1234:5678::1";
  e.method = "PROPFIND";
  e.path = "/a";
  EXPECT_EQ(format_access_line(e, false),
            "[TALLY] 2026/12/20 - 22:40:01 | 1000 |        2h0m3s | 2001:db8:1234:5678::1 | "
            "PROPFIND  \"/a\"\n");
}

// The statuses stand at both ends of each range, so a limit that is off by one changes a colour:
// 299 is still green, 300 is not. 199 shares the red of 500. Method names are compared with case,
// so get is treated like the unlisted CONNECT and has only the reset code before it.
TEST_F(AccessLogTest, ColoursByStatusRangeAndMethodName) {
  struct {
    int status;
    const char* method;
    const char* status_field;
    const char* method_field;
  } cases[] = {
      {199, "GET", "\x1b[97;41m 199 ", "\x1b[97;44m GET     "},
      {200, "POST", "\x1b[97;42m 200 ", "\x1b[97;46m POST    "},
      {299, "PUT", "\x1b[97;42m 299 ", "\x1b[90;43m PUT     "},
      {300, "DELETE", "\x1b[90;47m 300 ", "\x1b[97;41m DELETE  "},
      {399, "PATCH", "\x1b[90;47m 399 ", "\x1b[97;42m PATCH   "},
      {400, "HEAD", "\x1b[90;43m 400 ", "\x1b[97;45m HEAD    "},
      {499, "OPTIONS", "\x1b[90;43m 499 ", "\x1b[90;47m OPTIONS "},
      {500, "get", "\x1b[97;41m 500 ", "\x1b[0m get     "},
      {404, "CONNECT", "\x1b[90;43m 404 ", "\x1b[0m CONNECT "},
  };
  for (const auto& c : cases) {
    access_entry e;
    e.time_stamp = "2026/12/20 - 22:40:01";
    e.status = c.status;
    e.latency = nanoseconds(5);
    e.client_address = "127.0.0.1";
    e.method = c.method;
    e.path = "/";
    EXPECT_EQ(format_access_line(e, true),
              std::string("[TALLY] 2026/12/20 - 22:40:01 |") + c.status_field +
                  "\x1b[0m|           5ns |       127.0.0.1 |" + c.method_field + "\x1b[0m \"/\"\n")
        << c.status << " " << c.method;
  }
}

// Only private errors are listed, numbered among themselves with two digits
// at least.
TEST_F(AccessLogTest, ErrorTextListsPrivateErrorsOnly) {
  using kind = request_error::kind;
  EXPECT_EQ(private_error_text({}), "");
  EXPECT_EQ(private_error_text({{kind::binding, "EOF"}}), "");
  // The binding error comes first in the list but takes no number, so the template error is #01
  // and not #02.
  EXPECT_EQ(private_error_text({{kind::binding, "EOF"},
                                {kind::private_, "template \"index.html\" is undefined"},
                                {kind::private_, "write: broken pipe"}}),
            "Error #01: template \"index.html\" is undefined\n"
            "Error #02: write: broken pipe\n");
  std::vector<request_error> many(10, {kind::private_, "x"});
  EXPECT_TRUE(private_error_text(many).ends_with("Error #09: x\nError #10: x\n"));
}

// The stamp is formatted once per second and thread; any second asked for,
// in any order, still reads as the local time of that second.
TEST_F(AccessLogTest, TimeStampIsTheLocalTimeOfEachSecondAskedFor) {
  // The expected text is made in the time zone of the machine, so the test holds wherever it runs.
  auto local_text = [](std::time_t when) {
    std::tm parts{};
    localtime_r(&when, &parts);
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, "%Y/%m/%d - %H:%M:%S", &parts));
  };
  // The third value goes back to a second already left. A stored stamp that was renewed only for
  // later seconds would give the wrong text there.
  for (std::time_t when : {1700000000L, 1700000001L, 1700000000L, 0L, 1798761599L}) {
    EXPECT_EQ(log_time_stamp(when), local_text(when)) << when;
  }
  // Rules out that both sides agree only because they give one fixed text for every second.
  EXPECT_NE(log_time_stamp(1700000000), log_time_stamp(1700000001));
}

}  // namespace
}  // namespace frame
