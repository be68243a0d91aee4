// Comma-separated values as RFC 4180 has them, for spreadsheets: records end
// in CR LF, fields are separated by commas, and a field that holds a comma,
// a double quote, a carriage return or a line feed is put in double quotes,
// with each quote inside doubled.
//
// A spreadsheet runs a text cell that begins with "=", "+", "-" or "@" (or
// a tab or a carriage return before one of those) as a formula, which can
// fetch links or start programs when the file is opened. So a text that
// begins with any of these six characters gets a single quote before it and
// is put in double quotes, as OWASP advises against CSV injection: the
// spreadsheet shows the text, with its quote, and runs nothing. Numbers go as
// numbers, a negative one included. Every other byte goes as it is. Pure
// functions; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tools/admin/typed_row.h"

namespace admin {

// One text field, neutralised and quoted when it must be.
std::string csv_field(std::string_view text);

// One record: the cells of `values` (numbers in decimal, texts as
// csv_field has them), separated by commas, then CR LF.
std::string csv_record(std::span<const cell> values);

}  // namespace admin
