/*
 * Turns a Range header into byte spans clipped to the file, and writes the matching Content-Range
 * values. select_ranges checks the unit, splits the list at commas and hands each element to
 * read_one_range, which keeps malformed apart from merely outside the file. One malformed element
 * rejects the whole header, while elements outside the file are dropped.
 */
#include "frame/files/byte_ranges.h"

#include <limits>
#include <optional>

namespace frame {
namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A position of one or more decimal digits; a value past 2^64 - 1 saturates,
// which means "past any file" wherever a position is used.
std::optional<std::uint64_t> read_position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 gives
    // exactly 2^64 - 1, while a 6 saturates. A saturated value stays so through further digits.
    value = value > (saturated - digit) / 10 ? saturated : value * 10 + digit;
  }
  return value;
}

bool starts_with_bytes_unit(std::string_view header) {
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    char c = header[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != unit[i]) return false;
  }
  return true;
}

// One element of the list ("0-9", "5-", "-3"). Returns false when it is
// malformed; otherwise sets `range` when it overlaps a file of `size` bytes.
bool read_one_range(std::string_view item, std::uint64_t size, std::optional<byte_range>& range) {
  range.reset();
  std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view first_text = item.substr(0, dash);
  std::string_view last_text = item.substr(dash + 1);

  if (first_text.empty()) {  // -suffix: the last bytes of the file
    std::optional<std::uint64_t> suffix = read_position(last_text);
    if (!suffix) return false;
    // For a size of 10, "-3" gives start 7 and length 3, and "-20" gives the whole file. "-0" is
    // well formed but leaves `range` empty.
    std::uint64_t length = *suffix < size ? *suffix : size;
    if (length > 0) range = byte_range{size - length, length};
    return true;
  }
  std::optional<std::uint64_t> first = read_position(first_text);
  if (!first) return false;
  std::uint64_t last = saturated;
  if (!last_text.empty()) {
    std::optional<std::uint64_t> given = read_position(last_text);
    // Checked before the size is looked at, so "9-5" is malformed for a file of any length.
    if (!given || *given < *first) return false;
    last = *given;
  }
  // This also catches an empty file, so size - 1 below cannot wrap.
  if (*first >= size) return true;
  if (last >= size) last = size - 1;
  // Both ends are inclusive: "2-99" of 10 bytes becomes start 2, length 8.
  range = byte_range{*first, last - *first + 1};
  return true;
}

}  // namespace

std::string_view range_selection::failure() const {
  switch (result) {
    case kind::invalid:
      return "invalid range";
    case kind::no_overlap:
      return "invalid range: failed to overlap";
    case kind::whole:
    case kind::parts:
      break;
  }
  return {};
}

range_selection select_ranges(std::string_view header, std::uint64_t size) {
  range_selection selection;
  if (header.empty()) return selection;
  if (!starts_with_bytes_unit(header)) return {range_selection::kind::invalid, {}};

  // Skips the six characters of "bytes=" that were just matched.
  std::string_view list = header.substr(6);
  bool any_range = false;
  while (true) {
    std::size_t comma = list.find(',');
    // Without a further comma, substr(0, npos) takes the rest of the list.
    std::string_view item = trim_ows(list.substr(0, comma));
    if (!item.empty()) {
      any_range = true;
      std::optional<byte_range> range;
      if (!read_one_range(item, size, range)) return {range_selection::kind::invalid, {}};
      if (range) selection.parts.push_back(*range);
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (!any_range) return {range_selection::kind::invalid, {}};

  if (selection.parts.empty()) {
    selection.result = size == 0 ? range_selection::kind::whole : range_selection::kind::no_overlap;
    return selection;
  }
  // For 10 bytes, "0-9,0-0" adds up to 11 and gives a fresh selection: whole, with no parts.
  std::uint64_t total = 0;
  for (const byte_range& part : selection.parts) {
    total += part.length;
    // More bytes than the file holds can only come from overlapping ranges,
    // a careless or hostile client: the file once is cheaper.
    if (total > size) return {};
  }
  selection.result = range_selection::kind::parts;
  return selection;
}

// Needs a non-empty range: start 0 and length 5 of 10 bytes read "bytes 0-4/10", but a zero length
// would put the last position before the first.
std::string content_range(const byte_range& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

std::string unsatisfied_content_range(std::uint64_t size) {
  return "bytes */" + std::to_string(size);
}

}  // namespace frame
