#include "text/count.h"

#include <charconv>

namespace text {

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t count = 0;
  const char* end = text.data() + text.size();
  // from_chars takes a leading "-" and leaves trailing text; neither is a
  // count here.
  if (text.empty() || text.front() == '-') return std::nullopt;
  auto [stop, error] = std::from_chars(text.data(), end, count);
  if (error != std::errc() || stop != end || count == 0) return std::nullopt;
  return count;
}

}  // namespace text
