// Quoting for the console and for failure texts.
#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace text {
namespace {

// Names and values in failure texts.
TEST(quoted, EscapesWhatCannotBePrinted) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"points", R"("points")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8f\x83",
       "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8f\x83\""},
      {"\xff\xc3", R"("\xff\xc3")"},                          // not UTF-8
      {"\xc0\xaf\xed\xa0\x80", R"("\xc0\xaf\xed\xa0\x80")"},  // overlong, surrogate
      {"\xc2\x85\xc2\xa0\xe2\x80\xa8\xef\xbb\xbf", R"("\u0085\u00a0\u2028\ufeff")"},
      {"\xee\x80\x80\xf4\x8f\xbf\xbf", R"("\ue000\U0010ffff")"},  // private use
  };
  for (auto [bytes, expected] : cases) EXPECT_EQ(text::quoted(bytes), expected);
}

// Request paths in the access log.
TEST(quoted, PathQuoting) {
  struct {
    std::string path;
    const char* quoted;
  } cases[] = {
      {"/getTasks", R"("/getTasks")"},
      {"/a b", R"("/a b")"},
      {"/a\"b\\c", R"("/a\"b\\c")"},
      {"/\a\b\f\n\r\t\v", R"("/\a\b\f\n\r\t\v")"},
      {"/\x01\x7f", R"("/\x01\x7f")"},
      {"/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
      {"/\xe2\x80\xa8", R"("/\u2028")"},
      {"/\xf3\xa0\x80\x81", R"("/\U000e0001")"},
      {"/\xff", R"("/\xff")"},
      {std::string("/\0", 2), R"("/\x00")"},
      // Printable means a letter, mark, number, punctuation or symbol: the
      // no-break space, C1 controls, format characters, private-use and
      // unassigned code points are escaped; U+FFFD itself is a symbol.
      {"/\xc2\xa0", R"("/\u00a0")"},
      {"/\xc2\x85", R"("/\u0085")"},
      {"/\xe2\x80\x8b", R"("/\u200b")"},
      {"/\xee\x80\x80", R"("/\ue000")"},
      {"/\xcd\xb8", R"("/\u0378")"},
      {"/\xef\xbf\xbd", "\"/\xef\xbf\xbd\""},
      {"/\xf0\x9f\x98\x80", "\"/\xf0\x9f\x98\x80\""},
      // Each byte of a sequence that is not UTF-8 on its own: a surrogate, an
      // overlong form, a sequence cut short, a code point past U+10FFFF.
      {"/\xed\xa0\x80", R"("/\xed\xa0\x80")"},
      {"/\xc0\xaf", R"("/\xc0\xaf")"},
      {"/\xe2\x82"
       "A",
       R"("/\xe2\x82A")"},
      {"/\xf4\x90\x80\x80", R"("/\xf4\x90\x80\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::quoted(c.path), c.quoted) << c.path;
}

}  // namespace
}  // namespace text
