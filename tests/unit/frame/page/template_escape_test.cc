/*
 * Drives an html_context by hand, alternating literal text and printed values, and compares the
 * text built up with what is expected. The literal text moves the context from place to place, and
 * each value is then escaped for the place reached, or refused there. One context lasts for all
 * the steps of a case, so a later step starts where the earlier ones left off.
 */
#include "frame/page/template_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template_outcome.h"
#include "text/status.h"

namespace frame {
namespace {

// Literal text that the execution emits, then a value it prints there.
struct step {
  std::string literal;
  std::string value;
};

// Emits each step's literal text and prints its value there, up to the first
// print that is refused.
template_outcome emit(const std::vector<step>& steps) {
  html_context context;
  template_outcome result;
  for (const step& s : steps) {
    context.follow(s.literal);
    result.output += s.literal;
    // The value is appended by print() itself, and a refused print appends nothing, so the output
    // then ends with the literal, as in "<a ".
    if (text::status printed = context.print(s.value, result.output); !printed.ok()) {
      result.failure = printed.text();
      return result;
    }
  }
  return result;
}

struct escape_case {
  const char* what;
  std::vector<step> steps;
  template_outcome expected;
};

TEST(HtmlContext, EscapesEachValueForItsPlace) {
  // The zero byte is appended separately because a C string would end at it; in text it comes out
  // as U+FFFD, and in a script the invalid byte \xff does too. In the empty comment case <script>
  // lies outside the comment, so the value after it is a script string.
  const std::vector<escape_case> cases = {
      {"a value in text is entity escaped",
       {{"<p>", std::string("a & b < c > d \" e ' f") + '\0'}},
       {"<p>a &amp; b &lt; c &gt; d &#34; e &#39; f\xEF\xBF\xBD", ""}},
      {"quoted attribute values are entity escaped",
       {{"<a title=\"", "x\"y<"}, {"\" alt='", "'"}},
       {"<a title=\"x&#34;y&lt;\" alt='&#39;", ""}},
      {"an unquoted attribute value cannot be ended by the value",
       {{"<a title=", "a b=`c"}, {" href= ", "map[]"}},
       {"<a title=a&#32;b&#61;&#96;c href= map[]", ""}},
      {"inside <script> a value is a JavaScript string literal",
       {{"<script>var s = ", "</script>\"'&\\\n\u2028\xff"}, {", d = ", "map[]"}},
       {"<script>var s = \"\\u003c/script\\u003e\\u0022\\u0027\\u0026\\\\\\u000a\\u2028\\ufffd\", "
        "d = \"map[]\"",
        ""}},
      {"the end tag of a script returns to text, in any letter case",
       {{"<SCRIPT type=\"module\">x</Script >", "<"}},
       {"<SCRIPT type=\"module\">x</Script >&lt;", ""}},
      {"tags inside comments and text-only elements open nothing",
       {{"<!-- a > <script> -->", "<"}, {"<textarea><script></textarea>", "<"}},
       {"<!-- a > <script> -->&lt;<textarea><script></textarea>&lt;", ""}},
      {"an empty comment closes at its first \">\"",
       {{"<!--><script>", "<"}},
       {"<!--><script>\"\\u003c\"", ""}},
      {"printing inside <style> is refused and prints nothing",
       {{"<p>ok</p>\n<style>\np { color: ", "red"}},
       {"<p>ok</p>\n<style>\np { color: ", "cannot print in CSS context (<style> element)"}},
      {"printing in a tag is refused", {{"<a ", "x"}}, {"<a ", "cannot print in tag context"}},
      {"printing in an attribute name is refused",
       {{"<a data-", "map[]"}},
       {"<a data-", "cannot print in attribute name context"}},
  };
  for (const escape_case& c : cases) {
    EXPECT_EQ(emit(c.steps), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace frame
