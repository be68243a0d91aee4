// Which bytes are well-formed UTF-8, and what replacing the others leaves.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text {
namespace {

// The bounds of each sequence length, and the bytes just past them.
TEST(utf8_sequence_length, AcceptsTheShortestFormsOfScalarValuesOnly) {
  struct {
    const char* name;
    std::string_view bytes;
    std::size_t length;
  } cases[] = {
      {"empty", "", 0},
      {"NUL", std::string_view("\0", 1), 1},
      {"ASCII, the rest not looked at", "a\xFF", 1},
      {"U+007F", "\x7F", 1},
      {"U+0080", "\xC2\x80", 2},
      {"U+07FF", "\xDF\xBF", 2},
      {"overlong two bytes (C0)", "\xC0\xAF", 0},
      {"overlong two bytes (C1)", "\xC1\xBF", 0},
      {"U+0800", "\xE0\xA0\x80", 3},
      {"overlong three bytes", "\xE0\x9F\xBF", 0},
      {"U+D7FF", "\xED\x9F\xBF", 3},
      {"surrogate U+D800", "\xED\xA0\x80", 0},
      {"surrogate U+DFFF", "\xED\xBF\xBF", 0},
      {"U+E000", "\xEE\x80\x80", 3},
      {"U+FFFF", "\xEF\xBF\xBF", 3},
      {"U+10000", "\xF0\x90\x80\x80", 4},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
      {"U+110000", "\xF4\x90\x80\x80", 0},
      {"lead F5", "\xF5\x80\x80\x80", 0},
      {"lead FF", "\xFF", 0},
      {"continuation byte alone", "\x80", 0},
      {"cut short", "\xE2\x82", 0},
      {"third byte no continuation", "\xE2\x82(", 0},
      {"fourth byte no continuation", "\xF0\x9F\x98 ", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_sequence_length(c.bytes), c.length) << c.name;
  }
}

// Each invalid byte costs one replacement, and the scan goes on right after it.
TEST(with_invalid_utf8_replaced, ReplacesEachStrayByteOnItsOwn) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct {
    std::string_view bytes;
    std::string replaced;
  } cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xE2\x82", fffd + fffd},
      {"\xE2\x82\xC3\xA9", fffd + fffd + "\xC3\xA9"},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xC0\xAF", fffd + fffd},
      {"\xF0\x9F\x98"
       "a",
       fffd + fffd + fffd + "a"},
      {std::string_view("\0\x80", 2), std::string(1, '\0') + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_invalid_utf8_replaced(c.bytes), c.replaced) << testing::PrintToString(c.bytes);
    // The form that takes the text over, and hands a valid one back as it is.
    EXPECT_EQ(with_invalid_utf8_replaced(std::string(c.bytes)), c.replaced)
        << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace text
