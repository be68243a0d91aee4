/*
 * Checks that quote_template_text wraps a text in double quotes and escapes quotes, backslashes
 * and control bytes, while other bytes, even invalid UTF-8, pass unchanged.
 */
#include "frame/page/template_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace frame {
namespace {

struct quote_case {
  std::string text;
  std::string quoted;
};

TEST(QuoteTemplateText, EscapesQuotesBackslashesAndControlBytes) {
  // The control bytes need an explicit length, as the first is zero.
  const std::vector<quote_case> cases = {
      {"", "\"\""},
      {"index.html", "\"index.html\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
      {"caf\u00e9 \xff '", "\"caf\u00e9 \xff '\""},
  };
  for (const quote_case& c : cases) {
    EXPECT_EQ(quote_template_text(c.text), c.quoted) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace frame
