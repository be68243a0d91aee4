/*
 * Turns a column value of any form into an integer or a text field. Both conversions turn NULL
 * away first and then work from text_of, except that an integer goes straight into an integer
 * field. The target is written only on success.
 */
#include "store/convert.h"

#include "store/decimal.h"
#include "text/quote.h"

namespace store {
namespace {

// Merges the lambdas into one callable, so that overload resolution picks the branch for the type
// held.
template <typename... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
// Lets overloaded{...} deduce its template arguments from the lambdas.
template <typename... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// The words that name each form in a conversion failure.
const char* type_name(const value& v) {
  return std::visit(overloaded{
                        [](null_value) { return "NULL"; },
                        [](std::int64_t) { return "integer"; },
                        [](double) { return "real"; },
                        [](const text_value&) { return "text"; },
                        [](const blob_value&) { return "blob"; },
                        [](bool) { return "boolean"; },
                        [](const date_time&) { return "date-time"; },
                    },
                    v);
}

// The value as text; NULL has none.
std::string text_of(const value& v) {
  return std::visit(overloaded{
                        [](null_value) { return std::string(); },
                        [](std::int64_t i) { return std::to_string(i); },
                        [](double d) { return shortest_decimal(d); },
                        [](const text_value& t) { return t.bytes; },
                        [](const blob_value& b) { return b.bytes; },
                        [](bool b) { return std::string(b ? "true" : "false"); },
                        [](const date_time& t) { return rfc3339_text(t); },
                    },
                    v);
}

text::status null_failure(const char* field_kind) {
  return text::status::failure(std::string("converting NULL to ") + field_kind + " is unsupported");
}

}  // namespace

text::status convert_to_int(const value& v, std::int64_t& out) {
  if (std::holds_alternative<null_value>(v)) return null_failure("int");
  if (const auto* integer = std::get_if<std::int64_t>(&v)) {
    out = *integer;
    return {};
  }
  // Made even for the forms that are rejected below, because the failure quotes it: a true boolean
  // fails with its text "true" in the message.
  std::string text = text_of(v);
  // Parsing goes into a local so that a failure leaves `out` as it was.
  std::int64_t parsed = 0;
  // Booleans and date-times have no decimal text at all.
  integer_syntax syntax = std::holds_alternative<bool>(v) || std::holds_alternative<date_time>(v)
                              ? integer_syntax::invalid_syntax
                              : parse_decimal_integer(text, parsed);
  if (syntax == integer_syntax::ok) {
    out = parsed;
    return {};
  }
  return text::status::failure(
      std::string("converting ") + type_name(v) + " (" + text::quoted(text) + ") to a int: " +
      (syntax == integer_syntax::out_of_range ? "value out of range" : "invalid syntax"));
}

text::status convert_to_text(const value& v, std::string& out) {
  // text_of gives an empty string for NULL, which could not be told from an empty text afterwards.
  if (std::holds_alternative<null_value>(v)) return null_failure("string");
  out = text_of(v);
  return {};
}

}  // namespace store
