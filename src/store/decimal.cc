/*
 * Formats doubles as their shortest round-trip text and parses signed 64-bit integers strictly,
 * neither depending on the locale.
 */
#include "store/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace store {
namespace {

std::string chars(double v, std::chars_format format) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v, format);
  return std::string(buffer, result.ptr);
}

int decimal_exponent(const std::string& scientific) {
  // Needs an exponent in the text, so NaN and infinities must be handled before; atoi takes the
  // sign, so 1.5e-05 gives -5.
  return std::atoi(scientific.c_str() + scientific.find('e') + 1);
}

}  // namespace

std::string shortest_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string scientific = chars(v, std::chars_format::scientific);
  int exponent = decimal_exponent(scientific);
  if (exponent < -4 || exponent > 5) return scientific;
  return chars(v, std::chars_format::fixed);
}

integer_syntax parse_decimal_integer(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return integer_syntax::invalid_syntax;
  constexpr std::uint64_t max_magnitude = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return integer_syntax::invalid_syntax;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the accumulator never wraps: 1844674407370955161 may still
    // take a 5, but not a 6.
    if (magnitude > (max_magnitude - digit) / 10) return integer_syntax::out_of_range;
    magnitude = magnitude * 10 + digit;
  }
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;  // |INT64_MIN|
  // The signed range is checked only after every character, so 9223372036854775808x is invalid
  // syntax, not out of range.
  if (negative ? magnitude > limit : magnitude >= limit) return integer_syntax::out_of_range;
  // Negating while unsigned lets 2^63 become INT64_MIN without signed overflow; `out` is written
  // only on success.
  out = negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
  return integer_syntax::ok;
}

}  // namespace store
