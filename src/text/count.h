// Reading a count that a setting gives as text. Pure function; safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

// The number that `text` writes in decimal digits alone, when it is above 0
// and fits 64 bits; nothing for any other text ("", "0", "-1", "+5", "5 ",
// "5k", "0x10").
std::optional<std::uint64_t> parse_count(std::string_view text);

}  // namespace text
