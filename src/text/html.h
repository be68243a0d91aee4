// HTML entity escaping, for every place that writes a value into a page:
// the template engine's printed values and the short pages of redirects.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace text {

// HTML's own white space: tab, line feed, form feed, carriage return, space.
inline bool is_html_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Appends `text` with & < > " ' written as &amp; &lt; &gt; &#34; &#39; and
// NUL as U+FFFD. Other bytes are copied. Safe in HTML text and in quoted
// attribute values.
void escape_html(std::string& out, std::string_view text);

// As escape_html, and also white space, "=" and "`" as numeric references,
// so that the value cannot end an unquoted attribute value and start another.
void escape_html_unquoted_attribute(std::string& out, std::string_view text);

}  // namespace text
