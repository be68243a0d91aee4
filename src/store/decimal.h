// Decimal text of numbers, both ways, as the conversions into fields use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace store {

// The shortest decimal text that reads back as `v`: plain notation when the
// decimal exponent lies in [-4, 5] (0.0001, 123456.7, -0), otherwise a
// mantissa, e, a sign and at least two exponent digits (1e+06, 1.5e-05).
// Infinities are +Inf and -Inf, not-a-number NaN.
std::string shortest_decimal(double v);

enum class integer_syntax { ok, invalid_syntax, out_of_range };

// Reads `text` as an optional sign and one or more decimal digits, nothing
// else, into a 64-bit signed integer. Digits are read left to right and the
// first fault decides: a digit string that overflows before a stray
// character is out of range.
integer_syntax parse_decimal_integer(std::string_view text, std::int64_t& out);

}  // namespace store
