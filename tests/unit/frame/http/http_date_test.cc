// Reading the dates of conditional request headers.
#include "frame/http/http_date.h"

#include <gtest/gtest.h>

namespace frame {
namespace {

// Seconds since the epoch. The three spellings of this moment below must all come to this one
// number.
constexpr std::time_t nov_6_1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDateTest, ReadsTheThreeFormsOfAnHttpDate) {
  struct row {
    std::string_view text;
    std::time_t when;
  };
  // A two-digit year is placed in a century: 94 is read as 1994, but 60 as 2060, which is 32872
  // days after the epoch, and 32872 * 86400 = 2840140800. In the form without a comma a one-digit
  // day is padded with a blank, so both "Nov  6" and "Nov 16" are read.
  const row rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov_6_1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov_6_1994},
      {"Sun Nov  6 08:49:37 1994", nov_6_1994},
      {"Wed Nov 16 08:49:37 1994", nov_6_1994 + 10 * 86400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2000 23:59:59 GMT", 951868799},
      {"Tue, 14 Nov 2023 22:13:20 GMT", 1700000000},
      {"Thursday, 01-Jan-60 00:00:00 GMT", 2840140800},
      {"Mon, 06 Nov 1994 08:49:37 GMT", nov_6_1994},  // the weekday is not checked
  };
  for (const row& r : rows) {
    EXPECT_EQ(parse_http_date(r.text), r.when) << r.text;
  }
}

TEST(HttpDateTest, RefusesWhatIsNoHttpDate) {
  for (std::string_view text : {
           "",
           "Sun, 06 Nov 1994 08:49:37",
           "Sun, 06 Nov 1994 08:49:37 UTC",
           "Sun, 06 Nov 1994 08:49:37 GMT ",
           "sun, 06 Nov 1994 08:49:37 GMT",
           "Sun, 06 nov 1994 08:49:37 GMT",
           "Sun, 6 Nov 1994 08:49:37 GMT",
           "Sun, 06 Nov 94 08:49:37 GMT",
           "Mon, 29 Feb 2021 00:00:00 GMT",
           "Sun, 31 Nov 1994 00:00:00 GMT",
           "Sun, 06 Nov 1994 24:00:00 GMT",
           "Sun, 06 Nov 1994 08:60:00 GMT",
           "Sun, 06 Nov 1994 08:49:60 GMT",
           "Sun, 06 Nov 1994 8:49:37 GMT",
           "Sun, 06-Nov-94 08:49:37 GMT",
           "Sun Nov 6 08:49:37 1994",
           "1994-11-06T08:49:37Z",
       }) {
    // A refusal is nullopt and not 0, because 0 is the valid result for 01 Jan 1970. 29 Feb 2021
    // is refused while 29 Feb 2000 is read, so the day is checked against the month and the leap
    // year.
    EXPECT_EQ(parse_http_date(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace frame
