// Contextual escaping for the page-template engine: following where in an
// HTML document the output of an execution stands, and escaping each printed
// value for that place.
//
// The literal text of the templates is read as it is emitted and never
// changed. From it the context knows these places, with what printing there
// gives:
//  - HTML text, comments (<!-- -->), declarations (<!...>, <?...>) and the
//    contents of title, textarea, xmp, iframe, noembed and noframes: the
//    value with HTML entity escaping (text::escape_html);
//  - an attribute value, quoted or not, whatever the attribute: entity
//    escaping as well; an unquoted value (or the place right after "=") also
//    escapes white space, "=" and "`", so that a value cannot end the
//    attribute and start another;
//  - the contents of a <script> element: a whole double-quoted JavaScript
//    string literal (escape_js_string), so a template writes `x = {{.}};`,
//    not `x = "{{.}}";`;
//  - the contents of a <style> element: refused (the CSS context);
//  - inside a tag: right after "<" or "</", in a tag name, between
//    attributes and in an attribute name: refused.
// An element's contents end at its end tag ("</script" and so on, in any
// letter case, followed by white space, "/" or ">"), as an HTML parser ends
// them. Not followed: JavaScript's own strings and comments inside <script>,
// the escaped-script states that "<!--" opens there, and foreign (SVG,
// MathML) content.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/status.h"

namespace frame {

// Appends `text` as a double-quoted JavaScript string literal, quotes
// included: \ as \\; " ' < > & as \u0022 \u0027 \u003c \u003e \u0026; every
// control character (U+0000 to U+001F) as \u00XX; U+2028 and U+2029 as \u2028
// and \u2029; each byte that is not part of well-formed UTF-8 as \ufffd.
void escape_js_string(std::string& out, std::string_view text);

// The place in the document that one execution has reached. Starts in HTML
// text. Each execution owns its own; not safe to share between threads.
class html_context {
 public:
  // Moves past literal text that the execution has emitted.
  void follow(std::string_view literal);

  // Appends `value` escaped for the current place to `out`, or fails with
  // why nothing can be printed here ("cannot print in CSS context" and the
  // like) and leaves `out` as it was.
  text::status print(std::string_view value, std::string& out);

 private:
  enum class place {
    text,
    tag_open,          // after "<"
    end_tag_open,      // after "</"
    declaration_open,  // after "<!"
    declaration_dash,  // after "<!-"
    comment,           // inside "<!-- ... -->"
    declaration,       // inside "<!...>" or "<?...>"
    tag_name,
    before_attribute_name,
    attribute_name,
    after_attribute_name,
    before_attribute_value,  // after "="
    double_quoted_value,
    single_quoted_value,
    unquoted_value,
    element_contents,  // script, style and the other raw-text elements
  };
  enum class contents { script, style, text };

  void step(char c);
  void step_in_tag(char c);
  void step_in_contents(char c);
  // The ">" that ends a tag: a start tag of a raw-text element opens its
  // contents, any other tag returns to text.
  void close_tag();

  place place_ = place::text;
  // The tag being read, lower-case; cut off after a length no raw-text
  // element name reaches.
  std::string tag_name_;
  bool is_end_tag_ = false;
  // Inside element contents: which element, and how much of its end tag
  // ("</" and the name) the latest text has matched.
  std::string element_;
  contents contents_ = contents::text;
  std::size_t end_tag_matched_ = 0;
  // Inside a comment: how many "-" came last.
  int dashes_ = 0;
};

}  // namespace frame
