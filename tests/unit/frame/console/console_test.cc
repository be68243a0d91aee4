// Padding console columns, and the local time stamps in a fixed time zone.
#include "frame/console/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace frame {
namespace {

// Widths count code points, and each byte outside valid UTF-8 as one.
TEST(ConsoleTest, AlignPadsToWidthInCodePointsAndNeverCuts) {
  const struct {
    std::string_view text;
    std::size_t width;
    std::size_t blanks;
  } cases[] = {
      {"GET", 7, 4},
      {"", 3, 3},
      {"", 0, 0},
      {"abc", 3, 0},
      {"caf\xc3\xa9", 6, 2},       // é is one code point of two bytes
      {"\xe2\x82\xac", 2, 1},      // € is one of three
      {"\xf0\x9f\x98\x80", 1, 0},  // an emoji of four bytes fills a width of one
      {"\xff\xfe", 4, 2},          // bytes that are never UTF-8
      {"a\xe2\x82", 4, 1},         // a sequence cut short: each byte counts
      {"\x80\x80x", 4, 1},         // continuation bytes alone
      {"much longer than wide", 4, 0},
  };
  for (const auto& c : cases) {
    std::string pad(c.blanks, ' ');
    std::string text(c.text);
    EXPECT_EQ(align_right(c.text, c.width), pad + text) << text << " / " << c.width;
    EXPECT_EQ(align_left(c.text, c.width), text + pad) << text << " / " << c.width;
  }
}

// Sets TZ for the life of the object, then puts back what was there.
class time_zone_scope {
 public:
  explicit time_zone_scope(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~time_zone_scope() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// Each second is asked for once here: the access-log form is memoised per
// second and thread, and a time zone that changes under it is no case of
// the service.
TEST(ConsoleTest, TimeStampsInBothFormsReadTheLocalTime) {
  const struct {
    const char* zone;
    std::time_t when;
    const char* access_log;
    const char* logger;
  } cases[] = {
      {"UTC0", 1700000123, "2023/11/14 - 22:15:23", "2023/11/14 22:15:23"},
      {"XST-5:30", 1700000124, "2023/11/15 - 03:45:24", "2023/11/15 03:45:24"},
      {"YST8", 1704067201, "2023/12/31 - 16:00:01", "2023/12/31 16:00:01"},
      {"XST-5:30", 1704067202, "2024/01/01 - 05:30:02", "2024/01/01 05:30:02"},
  };
  for (const auto& c : cases) {
    time_zone_scope zone(c.zone);
    EXPECT_EQ(log_time_stamp(c.when), c.access_log) << c.zone << " " << c.when;
    EXPECT_EQ(logger_time_stamp(c.when), c.logger) << c.zone << " " << c.when;
  }
}

}  // namespace
}  // namespace frame
