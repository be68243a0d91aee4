// Comma-separated values as RFC 4180 has them, for spreadsheets: records end
// in CR LF, fields are separated by commas, and a field that holds a comma,
// a double quote, a carriage return or a line feed is put in double quotes,
// with each quote inside doubled. Every other field goes as it is, bytes
// unchanged (text that a spreadsheet would read as a formula included: the
// export is the data, not a sanitised copy of it). Pure functions; safe from
// any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace admin {

// One field, quoted when it must be.
std::string csv_field(std::string_view value);

// One record: the fields of `values`, separated by commas, then CR LF.
std::string csv_record(std::span<const std::string> values);

}  // namespace admin
