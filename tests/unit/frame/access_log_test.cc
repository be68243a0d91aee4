// The exact texts of the access-log line.
#include "frame/access_log.h"

#include <gtest/gtest.h>

namespace frame {
namespace {

using std::chrono::nanoseconds;

TEST(AccessLogTest, LatencyTexts) {
  // Below a minute the largest fitting unit is used and trailing zeros of the fraction go: 1500 ns
  // is 1.5µs. From a minute on only whole seconds show, so 61.4 s reads 1m1s, and 7203 s keeps its
  // zero minutes as 2h0m3s.
  struct { std::int64_t ns; const char* text; } cases[] = {
      {0, "0s"},
      {999, "999ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {123'456, "123.456µs"},
      {1'234'567, "1.234567ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {59'999'999'999, "59.999999999s"},
      {60'000'000'000, "1m0s"},
      {61'400'000'000, "1m1s"},
      {65'000'000'000, "1m5s"},
      {7'203'000'000'000, "2h0m3s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_latency(nanoseconds(c.ns)), c.text) << c.ns;
}

TEST(AccessLogTest, PathQuoting) {
  struct { std::string path; const char* quoted; } cases[] = {
      {"/getTasks", R"("/getTasks")"},
      {"/a b", R"("/a b")"},
      {"/a\"b\\c", R"("/a\"b\\c")"},
      {"/\a\b\f\n\r\t\v", R"("/\a\b\f\n\r\t\v")"},
      {"/\x01\x7f", R"("/\x01\x7f")"},
      {"/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
      {"/\xe2\x80\xa8", R"("/\u2028")"},
      {"/\xf3\xa0\x80\x81", R"("/\U000e0001")"},
      {"/\xff", R"("/\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_text(c.path), c.quoted) << c.path;
}

TEST(AccessLogTest, LineLayoutWithoutAndWithColour) {
  access_entry e;
  e.time_stamp = "2026/12/20 - 22:40:01";
  e.status = 200;
  e.latency = nanoseconds(123'456);
  e.client_address = "127.0.0.1";
  e.method = "GET";
  e.path = "/getTasks";
  // The latency is padded by code points: 123.456µs counts as nine although µ takes two bytes, so
  // the columns stay in line.
  EXPECT_EQ(format_access_line(e, false),
            "[TALLY] 2026/12/20 - 22:40:01 | 200 |     123.456µs |       127.0.0.1 | GET      \"/getTasks\"\n");
  // The colours wrap the status and the padded method together with their blanks. Without the
  // escape sequences this is the plain line, blank for blank.
  EXPECT_EQ(format_access_line(e, true),
            "[TALLY] 2026/12/20 - 22:40:01 |\x1b[97;42m 200 \x1b[0m|     123.456µs |       127.0.0.1 |"
            "\x1b[97;44m GET     \x1b[0m \"/getTasks\"\n");
  e.error_text = "Error #01: broken\n";
  // The error text follows the line break of the entry and brings its own, so none is added after
  // it.
  EXPECT_TRUE(format_access_line(e, false).ends_with("\"/getTasks\"\nError #01: broken\n"));
}

TEST(AccessLogTest, ClientAddressIsThePeersCanonicalAddress) {
  // The port and outer blanks go, an IPv4-mapped address becomes plain IPv4, and runs of zeros in
  // IPv6 shrink to "::". A host name is not resolved: it gives an empty text.
  struct { const char* peer; const char* address; } cases[] = {
      {"127.0.0.1:5000", "127.0.0.1"},
      {"[::ffff:10.1.2.3]:80", "10.1.2.3"},
      {"[2001:db8:0:0::1]:80", "2001:db8::1"},
      {" 127.0.0.1:5000 ", "127.0.0.1"},
      {"nonsense", ""},
      {"host:80", ""},
  };
  for (const auto& c : cases) {
    request req;
    req.peer = c.peer;
    EXPECT_EQ(client_address(req), c.address) << c.peer;
  }
}

}  // namespace
}  // namespace frame
