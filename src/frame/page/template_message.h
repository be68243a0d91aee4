// The texts of the page-template engine's failures, each format in one place.
// Every text begins with the engine's prefix "template: ". Pure functions;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace frame {

// `text` between double quotes, with " and \ escaped as \" and \\, line feed,
// carriage return and tab as \n, \r and \t, and the other control bytes as
// \xHH. Other bytes, UTF-8 included, are copied.
std::string quote_template_text(std::string_view text);

// "template: <file>:<line>: <description>" for text given to parse under the
// name `file`, where `line` counts from 1.
std::string template_parse_error(std::string_view file, int line, std::string_view description);

// "template: <file>:<line>: executing "<name>": <description>" for an action
// of template `name` that was parsed from `file` and failed while executing.
std::string template_execution_error(std::string_view file, int line, std::string_view name,
                                     std::string_view description);

// "template: "<name>" is undefined": the set has no template called `name`.
std::string template_undefined_error(std::string_view name);

// "template: pattern matches no files: `<pattern>`".
std::string template_no_match_error(std::string_view pattern);

}  // namespace frame
