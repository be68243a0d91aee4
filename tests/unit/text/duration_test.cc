// The duration texts of the access log's latency column and the notices.
#include "text/duration.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace text {
namespace {

using std::chrono::nanoseconds;

TEST(DurationTest, TextsByMagnitude) {
  struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {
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
  for (const auto& c : cases) EXPECT_EQ(format_duration(nanoseconds(c.ns)), c.text) << c.ns;
}

}  // namespace
}  // namespace text
