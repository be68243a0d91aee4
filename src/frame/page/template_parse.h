// Parsing one text of the page-template language (the language is described
// in template_set.h) into the templates it holds. The template set is the only
// caller; the rest of the service uses template_set.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/page/template_tree.h"
#include "text/status.h"

namespace frame {

struct parsed_templates {
  // The text outside definitions: the template named after the text itself.
  template_tree own;
  // Each {{define}} and {{block}}, in the order their {{end}}s appear.
  std::vector<std::pair<std::string, template_tree>> definitions;
};

// Parses `text`, given under the name `file`, into `out`. Succeeds, or fails
// with the parse error "template: <file>:<line>: <description>" with
// the line where the offending action starts (for a text that ends inside a
// definition, the line where the text ends). `out` is unspecified after a
// failure. Safe to call from several threads at once.
text::status parse_template_text(std::string_view file, std::string_view text,
                                 parsed_templates& out);

}  // namespace frame
