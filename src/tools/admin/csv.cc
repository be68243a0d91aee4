/*
 * Builds CSV text from typed cells: csv_record writes integers bare and passes texts through
 * csv_field, so the number -5 stays -5 while the text -5 becomes "'-5".
 */
#include "tools/admin/csv.h"

namespace admin {
namespace {

// The first characters of a text that a spreadsheet may run as a formula.
constexpr std::string_view formula_starts = "=+-@\t\r";

}  // namespace

std::string csv_field(std::string_view text) {
  // Emptiness is tested first because front() on an empty view is undefined; an empty text comes
  // back empty, without quotes.
  bool formula = !text.empty() && formula_starts.find(text.front()) != std::string_view::npos;
  if (!formula && text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = formula ? "\"'" : "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_record(std::span<const cell> values) {
  std::string record;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) record += ',';
    if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
      record += std::to_string(*number);
    } else {
      record += csv_field(std::get<std::string>(values[i]));
    }
  }
  return record + "\r\n";
}

}  // namespace admin
