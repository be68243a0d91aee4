/*
 * Escapes text byte by byte in one shared loop, appending to the caller's string; the two public
 * functions differ only in a flag that widens what is escaped.
 */
#include "text/html.h"

namespace text {
namespace {

void escape(std::string& out, std::string_view text, bool unquoted) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&#34;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      case '\0':
        out += "\xEF\xBF\xBD";
        continue;  // U+FFFD
      default:
        break;
    }
    // Only ASCII characters match here, so the number is never negative where char is signed: a
    // space becomes &#32; and = becomes &#61;.
    if (unquoted && (is_html_space(c) || c == '=' || c == '`')) {
      out += "&#" + std::to_string(static_cast<int>(c)) + ";";
    } else {
      out += c;
    }
  }
}

}  // namespace

void escape_html(std::string& out, std::string_view text) { escape(out, text, false); }

void escape_html_unquoted_attribute(std::string& out, std::string_view text) {
  escape(out, text, true);
}

}  // namespace text
