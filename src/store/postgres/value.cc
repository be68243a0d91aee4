#include "store/postgres/value.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include "store/date_time.h"
#include "store/decimal.h"

namespace store {
namespace {

value as_text(std::string_view text) { return text_value{std::string(text)}; }

value integer_of(std::string_view text) {
  std::int64_t number = 0;
  if (parse_decimal_integer(text, number) != integer_syntax::ok) return as_text(text);
  return number;
}

// The server writes NaN, Infinity and -Infinity, which strtod reads too.
value real_of(std::string_view text) {
  std::string copy(text);
  char* end = nullptr;
  double number = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size()) return as_text(text);
  return number;
}

// A whole number is digits with nothing but zeros after a decimal point.
value numeric_of(std::string_view text) {
  std::string_view whole = text;
  if (std::size_t point = text.find('.'); point != std::string_view::npos) {
    if (text.find_first_not_of('0', point + 1) != std::string_view::npos) return real_of(text);
    whole = text.substr(0, point);
  }
  std::int64_t number = 0;
  switch (parse_decimal_integer(whole, number)) {
    case integer_syntax::ok:
      return number;
    case integer_syntax::out_of_range:
      return real_of(text);
    case integer_syntax::invalid_syntax:
      break;
  }
  return real_of(text);  // NaN, Infinity
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// "\x" and two hex digits a byte (bytea_output = hex, the default), or the
// escape form: "\\" a backslash, "\ooo" a byte in octal, others as they are.
value bytes_of(std::string_view text) {
  std::string bytes;
  if (text.starts_with("\\x")) {
    for (std::size_t at = 2; at + 1 < text.size(); at += 2) {
      int high = hex_digit(text[at]), low = hex_digit(text[at + 1]);
      if (high < 0 || low < 0) return as_text(text);
      bytes += static_cast<char>(high * 16 + low);
    }
    return blob_value{std::move(bytes)};
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') {
      bytes += text[at];
    } else if (at + 1 < text.size() && text[at + 1] == '\\') {
      bytes += '\\';
      ++at;
    } else if (at + 3 < text.size() && is_octal(text[at + 1]) && is_octal(text[at + 2]) &&
               is_octal(text[at + 3])) {
      bytes += static_cast<char>((text[at + 1] - '0') * 64 + (text[at + 2] - '0') * 8 +
                                 (text[at + 3] - '0'));
      at += 3;
    } else {
      return as_text(text);
    }
  }
  return blob_value{std::move(bytes)};
}

// ISO style: "2024-01-02 03:04:05.123456", with "+01", "+05:30" or
// "-03:30:15" after it for timestamptz. An offset without minutes gets them;
// seconds of an offset (historic zones only) are dropped. Infinity and BC
// dates read as no date-time.
value date_time_of(std::string_view text) {
  std::string normal(text);
  std::size_t sign = normal.find_last_of("+-");
  bool has_offset = sign != std::string::npos && sign > 10;  // past the date's own dashes
  if (has_offset) {
    std::string_view offset = std::string_view(normal).substr(sign + 1);
    if (offset.size() == 2) normal += ":00";
    if (offset.size() == 8) normal.resize(sign + 6);
  }
  return parse_date_time(normal);
}

}  // namespace

value postgres_value(unsigned type, std::string_view text) {
  switch (type) {
    case int2_type:
    case int4_type:
    case int8_type:
      return integer_of(text);
    case float4_type:
    case float8_type:
      return real_of(text);
    case numeric_type:
      return numeric_of(text);
    case bool_type:
      if (text == "t") return true;
      if (text == "f") return false;
      return as_text(text);
    case bytea_type:
      return bytes_of(text);
    case date_type:
    case timestamp_type:
    case timestamptz_type:
      return date_time_of(text);
    default:  // text, varchar, char, name and every other type
      return as_text(text);
  }
}

}  // namespace store
