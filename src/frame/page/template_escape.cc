/*
 * Escapes printed values by tracking, one character at a time, where in an HTML document the
 * output stands. Literal template text goes through follow(), which changes only the place;
 * print() picks the escaping from that place, then sends its own escaped text through follow()
 * too. The step functions split the work: step() handles text, comments and declarations,
 * step_in_tag() all within a tag, step_in_contents() raw-text elements. The place is right only if
 * every emitted piece passes through in output order.
 */
#include "frame/page/template_escape.h"

#include <array>
#include <cstdio>

#include "text/ascii.h"
#include "text/html.h"
#include "text/utf8.h"

namespace frame {
namespace {

// Longer than any raw-text element name, so a cut-off name matches none.
constexpr std::size_t tag_name_limit = 16;

struct raw_text_element {
  std::string_view name;
  bool is_script;
  bool is_style;
};

// The elements whose contents an HTML parser reads as text up to their end
// tag, without looking for other tags inside.
constexpr std::array<raw_text_element, 8> raw_text_elements{{
    {"script", true, false},
    {"style", false, true},
    {"title", false, false},
    {"textarea", false, false},
    {"xmp", false, false},
    {"iframe", false, false},
    {"noembed", false, false},
    {"noframes", false, false},
}};

// Compares exactly, so the name must already be lower-case, as step() and step_in_tag() store it.
const raw_text_element* find_raw_text_element(std::string_view name) {
  for (const raw_text_element& element : raw_text_elements) {
    if (element.name == name) return &element;
  }
  return nullptr;
}

void append_js_unicode_escape(std::string& out, unsigned code) {
  // Holds a backslash, "u", four hex digits and the final null; a code above 0xffff would need
  // more room.
  char escape[7];
  std::snprintf(escape, sizeof escape, "\\u%04x", code);
  out += escape;
}

}  // namespace

void escape_js_string(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const std::size_t length = text::utf8_sequence_length(text);
    if (length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = text.substr(0, length);
    text.remove_prefix(length);
    if (sequence == "\u2028" || sequence == "\u2029") {
      append_js_unicode_escape(out, sequence == "\u2028" ? 0x2028 : 0x2029);
      continue;
    }
    // For a longer sequence this is a lead byte of 0x80 or more, so only single ASCII characters
    // can match the tests below.
    const unsigned char c = static_cast<unsigned char>(sequence[0]);
    if (c == '\\') {
      out += "\\\\";
    } else if (length == 1 &&
               (c < 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&')) {
      append_js_unicode_escape(out, c);
    } else {
      out += sequence;
    }
  }
  out += '"';
}

void html_context::follow(std::string_view literal) {
  for (const char c : literal) step(c);
}

text::status html_context::print(std::string_view value, std::string& out) {
  // Built apart from `out`, so a refused place returns with nothing appended.
  std::string escaped;
  switch (place_) {
    case place::text:
    case place::comment:
    case place::declaration:
    case place::double_quoted_value:
    case place::single_quoted_value:
      text::escape_html(escaped, value);
      break;
    case place::before_attribute_value:
    case place::unquoted_value:
      // With the value "a b" after "=", the first character moves the place to unquoted_value, and
      // as the space is escaped the rest of the value stays there.
      text::escape_html_unquoted_attribute(escaped, value);
      break;
    case place::element_contents:
      if (contents_ == contents::style) {
        return text::status::failure("cannot print in CSS context (<style> element)");
      }
      if (contents_ == contents::script) {
        escape_js_string(escaped, value);
      } else {
        text::escape_html(escaped, value);
      }
      break;
    case place::attribute_name:
    case place::after_attribute_name:
      return text::status::failure("cannot print in attribute name context");
    case place::tag_open:
    case place::end_tag_open:
    case place::declaration_open:
    case place::declaration_dash:
    case place::tag_name:
    case place::before_attribute_name:
      return text::status::failure("cannot print in tag context");
  }
  // What is printed becomes part of the document like literal text: a value
  // after "=" starts an unquoted value, and dashes count towards "-->".
  follow(escaped);
  out += escaped;
  return {};
}

void html_context::step(char c) {
  switch (place_) {
    case place::text:
      if (c == '<') place_ = place::tag_open;
      return;
    case place::tag_open:
      if (text::is_ascii_letter(c)) {
        place_ = place::tag_name;
        tag_name_.assign(1, text::ascii_lower(c));
        is_end_tag_ = false;
      } else if (c == '/') {
        place_ = place::end_tag_open;
      } else if (c == '!') {
        place_ = place::declaration_open;
      } else if (c == '?') {
        place_ = place::declaration;
      } else {
        place_ = place::text;  // a "<" that opens nothing is text
        // The character is read again as text because it may itself open a tag: in "<<b" the
        // second "<" leads back to tag_open.
        step(c);
      }
      return;
    case place::end_tag_open:
      if (text::is_ascii_letter(c)) {
        place_ = place::tag_name;
        tag_name_.assign(1, text::ascii_lower(c));
        is_end_tag_ = true;
      } else {
        // "</>" returns to text at once, while "</3 x>" is passed over up to its ">".
        place_ = c == '>' ? place::text : place::declaration;
      }
      return;
    case place::declaration_open:
    case place::declaration_dash:
      if (c == '-') {
        // Must run before the next line changes place_. It also clears any count left by an
        // earlier comment.
        if (place_ == place::declaration_dash) dashes_ = 2;  // "<!-->" already closes
        place_ = place_ == place::declaration_open ? place::declaration_dash : place::comment;
      } else {
        place_ = c == '>' ? place::text : place::declaration;
      }
      return;
    case place::comment:
      // Two or more, so that "--->" closes the comment as well.
      if (c == '>' && dashes_ >= 2) {
        place_ = place::text;
      } else {
        dashes_ = c == '-' ? dashes_ + 1 : 0;
      }
      return;
    case place::declaration:
      if (c == '>') place_ = place::text;
      return;
    case place::element_contents:
      step_in_contents(c);
      return;
    default:
      step_in_tag(c);
  }
}

void html_context::step_in_tag(char c) {
  const bool space = text::is_html_space(c);
  // Inside quotes ">" belongs to the value: in <a title="x>y"> only the second one ends the tag.
  if (c == '>' && place_ != place::double_quoted_value && place_ != place::single_quoted_value) {
    close_tag();
    return;
  }
  switch (place_) {
    case place::tag_name:
      if (space || c == '/') {
        place_ = place::before_attribute_name;
      } else if (tag_name_.size() < tag_name_limit) {
        tag_name_ += text::ascii_lower(c);
      }
      return;
    case place::before_attribute_name:
      // Even "=" starts a name here: <a =b="c"> has an attribute named "=b".
      if (!space && c != '/') place_ = place::attribute_name;
      return;
    case place::attribute_name:
    case place::after_attribute_name:
      if (c == '=') {
        place_ = place::before_attribute_value;
      } else if (c == '/') {
        place_ = place::before_attribute_name;
      } else if (space) {
        place_ = place::after_attribute_name;
      } else {
        place_ = place::attribute_name;
      }
      return;
    case place::before_attribute_value:
      if (c == '"') {
        place_ = place::double_quoted_value;
      } else if (c == '\'') {
        place_ = place::single_quoted_value;
      } else if (!space) {
        place_ = place::unquoted_value;
      }
      return;
    case place::double_quoted_value:
      // No space is needed after the closing quote: in a="1"b="2" the "b" starts the next name.
      if (c == '"') place_ = place::before_attribute_name;
      return;
    case place::single_quoted_value:
      if (c == '\'') place_ = place::before_attribute_name;
      return;
    case place::unquoted_value:
      // A "/" does not end an unquoted value, so href=a/b is read as one value.
      if (space) place_ = place::before_attribute_name;
      return;
    default:
      return;
  }
}

void html_context::close_tag() {
  // An end tag never opens contents. A "/" before the ">" makes no difference: <script/> opens
  // them just as <script> does.
  const raw_text_element* element = is_end_tag_ ? nullptr : find_raw_text_element(tag_name_);
  if (element == nullptr) {
    place_ = place::text;
    return;
  }
  place_ = place::element_contents;
  element_ = element->name;
  contents_ = element->is_script  ? contents::script
              : element->is_style ? contents::style
                                  : contents::text;
  end_tag_matched_ = 0;
}

void html_context::step_in_contents(char c) {
  // The length of "</" plus the name, 8 for "script". A full match is not yet an end tag; the
  // character after it decides.
  const std::size_t whole = 2 + element_.size();
  if (end_tag_matched_ == whole) {
    if (text::is_html_space(c) || c == '/' || c == '>') {
      // The end tag: read on as a tag, so that its ">" returns to text.
      tag_name_ = element_;
      // Without this, close_tag() would find the raw-text name and open the contents again.
      is_end_tag_ = true;
      place_ = place::before_attribute_name;
      if (c == '>') close_tag();
      return;
    }
    // "</scripts" ends up here. The character is then matched afresh below, since it may be the
    // "<" of the real end tag.
    end_tag_matched_ = 0;
  }
  const std::size_t m = end_tag_matched_;
  // The count is below `whole` here, so m - 2 stays within the name.
  const char expected = m == 0 ? '<' : m == 1 ? '/' : element_[m - 2];
  if ((m < 2 ? c : text::ascii_lower(c)) == expected) {
    ++end_tag_matched_;
  } else {
    // A "<" that breaks a match can begin the next: in "<</script>" the second "<" sets the count
    // to 1 and the end tag is still found.
    end_tag_matched_ = c == '<' ? 1 : 0;
  }
}

}  // namespace frame
