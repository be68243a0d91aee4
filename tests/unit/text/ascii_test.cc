// ASCII letter case: only A-Z and a-z ever change.
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text {
namespace {

TEST(ascii_case, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowered("Content-TYPE: Text/HTML; Charset=UTF-8"),
            "content-type: text/html; charset=utf-8");
  // The bytes around the letters, and UTF-8 capitals, stay as they are.
  EXPECT_EQ(ascii_lowered("@[`{\xC3\x89\xC3\xA9Z"), "@[`{\xC3\x89\xC3\xA9z");
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool capital = c >= 'A' && c <= 'Z';
    const bool small = c >= 'a' && c <= 'z';
    EXPECT_EQ(is_ascii_letter(c), capital || small) << byte;
    EXPECT_EQ(ascii_lower(c), capital ? static_cast<char>(c + 32) : c) << byte;
    EXPECT_EQ(ascii_upper(c), small ? static_cast<char>(c - 32) : c) << byte;
  }
}

TEST(equal_ignoring_ascii_case, IgnoresTheCaseOfAsciiLettersOnly) {
  struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"TEXT/html", "text/HTML", true},
      {"content-length", "content-lengths", false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false},  // É is not é
      {"[", "{", false},                                  // 0x5B and 0x7B differ by 32 too
      {"@", "`", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(with_small_first_letter, LowersOnlyTheFirstLetter) {
  EXPECT_EQ(with_small_first_letter("No such file or directory"), "no such file or directory");
  EXPECT_EQ(with_small_first_letter("EOF"), "eOF");
  EXPECT_EQ(with_small_first_letter(""), "");
}

}  // namespace
}  // namespace text
