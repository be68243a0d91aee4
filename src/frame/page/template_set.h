// The page-template engine: a set of named templates, parsed from texts and
// executed into HTML with contextual escaping.
//
// The language. Text is copied as it stands; actions sit between "{{" and
// "}}" and may span lines. These are all the actions there are:
//  - {{/* comment */}} produces nothing; it may span lines. "*/" must be
//    followed directly by "}}" (or by " -}}").
//  - {{"text"}} prints a double-quoted string literal with the escapes \a \b
//    \f \n \r \t \v \\ \" \xHH \uHHHH \UHHHHHHHH.
//  - {{.}} prints the page data. The page data is always an empty map, which
//    prints as "map[]" (escaped for its place, so `"map[]"` inside <script>).
//  - {{define "name"}}...{{end}} defines the template `name`; only at the top
//    level of a text, never inside another definition or block.
//  - {{template "name"}} and {{template "name" .}} execute the template
//    `name` at this point. Both hand it the same data, since there is only
//    the page data.
//  - {{block "name" .}}...{{end}} defines `name` with that body, as {{define}}
//    does, and executes it here; it may appear anywhere.
// Anything else between the delimiters (conditionals, loops, variables,
// pipelines, functions, numbers, fields) is a parse error; the function table
// is empty. Trim markers: "{{- " (a dash and a space, tab, CR or LF) removes
// all white space (space, tab, CR, LF) just before the action, and " -}}"
// all white space just after it; "{{-3}}" has no marker and fails to parse.
//
// Printed values are escaped by their place in the HTML document, tracked over
// the literal text as it is emitted, across {{template}} calls (a called
// template continues in its caller's context, and the caller continues where
// it left off): entity escaping in text and attribute values, a JavaScript
// string literal inside <script>, and an execution error inside <style> and
// inside a tag. template_escape.h gives the exact rules. Literal text is never
// changed.
//
// Failures are values carrying their text; nothing is thrown.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "frame/page/template_tree.h"
#include "text/status.h"

namespace frame {

// Receives the output of an execution piece by piece, in order. Succeeds when
// the piece was written; a failure ends the execution with that failure.
using template_sink = std::function<text::status(std::string_view piece)>;

// The most templates that one execution may have running at once, the one
// executed first included; a {{template}} call (or block) beyond it is an
// execution error, never a crash.
inline constexpr std::size_t template_call_depth_limit = 100000;

// A set of named templates. A new set holds just the unnamed root template
// (name ""), which prints nothing.
//
// Parsing changes the set; a set that is no longer parsed into may be
// executed from any number of threads at once, since execution only reads it.
// Copies are independent.
class template_set {
 public:
  template_set();

  // Parses `text` under `name` (for files, the base name). Adds the template
  // `name`, made of the text outside definitions, and then each template that
  // the text defines, in the order of their {{end}}s. Each replaces a
  // template of the same name already in the set (from this text or an
  // earlier one), except that a template holding only white space never
  // replaces one that holds more. On a parse error the set is left unchanged
  // and the failure is "template: <name>:<line>: <description>", with the
  // line (from 1) where the failing action starts, or where the text ends for
  // "unexpected EOF".
  text::status parse(std::string_view name, std::string_view text);

  // The names of all templates in byte order, the root "" included.
  std::vector<std::string> names() const;

  // Executes the template `name` with the page data, handing its output to
  // `write` as it is produced. On failure the output written so far stays
  // written and the failure says why:
  //  - no template `name`: template: "<name>" is undefined (nothing written);
  //  - an action that fails: template: <file>:<line>: executing "<template>":
  //    <description>, where file and line say where the action was parsed and
  //    the description is for example `template "x" is undefined`, `cannot
  //    print in CSS context (<style> element)` or `exceeded maximum template
  //    depth (100000)`;
  //  - a failure returned by `write`, unchanged.
  text::status execute(std::string_view name, const template_sink& write) const;

  // The same, appending the output to `out`.
  text::status execute(std::string_view name, std::string& out) const;

 private:
  void add(std::string name, template_tree tree);

  std::map<std::string, template_tree, std::less<>> templates_;
};

}  // namespace frame
