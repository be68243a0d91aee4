// The exact texts the conversions build on: the shortest decimal form of
// reals, and decimal integers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "store/decimal.h"

namespace store {
namespace {

// Tables of exact texts pin both conversions, in which a small change of form would show up in
// every caller's output. Reals go from a double to the shortest text that reads back as the same
// value; integers go from text to 64 bits, with a syntax result that separates bad text from a
// value too large.
TEST(shortest_decimal, PlainBetweenExponentsMinusFourAndFive) {
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {999999.0, "999999"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {-2.5e15, "-2.5e+15"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
      {NAN, "NaN"},
  };
  // Texts are compared and not numbers, since NaN equals nothing and -0.0 equals 0.0.
  for (auto [v, expected] : cases) EXPECT_EQ(shortest_decimal(v), expected) << expected;
}

TEST(parse_decimal_integer, TheFirstFaultDecides) {
  // Twenty nines pass 2^64 before the x is reached, so the range fault wins; nineteen still fit in
  // 64 unsigned bits, so the x is met first.
  const std::tuple<std::string_view, integer_syntax, std::int64_t> cases[] = {
      {"0", integer_syntax::ok, 0},
      {"-0", integer_syntax::ok, 0},
      {"+42", integer_syntax::ok, 42},
      {"007", integer_syntax::ok, 7},
      {"9223372036854775807", integer_syntax::ok, INT64_MAX},
      {"-9223372036854775808", integer_syntax::ok, INT64_MIN},
      {"9223372036854775808", integer_syntax::out_of_range, 0},
      {"-9223372036854775809", integer_syntax::out_of_range, 0},
      {"18446744073709551616", integer_syntax::out_of_range, 0},
      {"99999999999999999999x", integer_syntax::out_of_range, 0},  // overflows first
      {"9999999999999999999x", integer_syntax::invalid_syntax, 0},
      {"", integer_syntax::invalid_syntax, 0},
      {"+", integer_syntax::invalid_syntax, 0},
      {"+-1", integer_syntax::invalid_syntax, 0},
      {"1_000", integer_syntax::invalid_syntax, 0},
      {"0x10", integer_syntax::invalid_syntax, 0},
      {"12 ", integer_syntax::invalid_syntax, 0},
  };
  for (auto [text, syntax, value] : cases) {
    // No case yields 99, so finding it afterwards shows that a failed parse left the output alone.
    std::int64_t out = 99;
    EXPECT_EQ(parse_decimal_integer(text, out), syntax) << text;
    EXPECT_EQ(out, syntax == integer_syntax::ok ? value : 99) << text;
  }
}

}  // namespace
}  // namespace store
