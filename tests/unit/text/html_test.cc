// HTML escaping for page text, quoted and unquoted attribute values.
#include "text/html.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text {
namespace {

// The unquoted form also escapes white space, at which such a value would end, and the equals sign
// and backtick. NUL becomes the bytes of U+FFFD in both forms.
TEST(escape_html, WritesTheFiveSpecialCharactersAndNulAsReferences) {
  struct {
    std::string_view text;
    std::string html;
    std::string unquoted_attribute;
  } cases[] = {
      {"", "", ""},
      {"Run 5k", "Run 5k", "Run&#32;5k"},
      {"<a href=\"x\">&'</a>", "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;",
       "&lt;a&#32;href&#61;&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {std::string_view("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\t\n\f\r `", "\t\n\f\r `", "&#9;&#10;&#12;&#13;&#32;&#96;"},
      {"\v", "\v", "\v"},  // no HTML white space
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // Prints control characters and NUL in escaped form, so the trace shows which case failed.
    SCOPED_TRACE(testing::PrintToString(c.text));
    // Text already there must survive unescaped: a function that overwrote or escaped its target
    // would lose this tag.
    std::string html = "<p>";
    escape_html(html, c.text);
    EXPECT_EQ(html, "<p>" + c.html) << "appends to what is there";
    std::string attribute;
    escape_html_unquoted_attribute(attribute, c.text);
    EXPECT_EQ(attribute, c.unquoted_attribute);
  }
}

}  // namespace
}  // namespace text
