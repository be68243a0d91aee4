/*
 * Checks that parse_count reads a text made up wholly of decimal digits as a 64-bit count, and
 * gives no value for zero, overflow or other characters.
 */
#include "text/count.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace text {
namespace {

TEST(parse_count, ReadsDecimalDigitsAloneAboveZero) {
  struct read_as {
    std::string_view text;
    std::optional<std::uint64_t> count;
  };
  // Leading zeros are allowed and the value decides: 007 reads as 7, while 000 is refused just as
  // 0 is.
  const read_as cases[] = {
      {"1", 1},
      {"1048576", 1048576},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},  // past 64 bits
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5k", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const read_as& c : cases) {
    EXPECT_EQ(parse_count(c.text), c.count) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace text
