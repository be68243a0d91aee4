/*
 * Feeds template text to parse_template_text and compares what comes out: the nodes of the text
 * outside definitions, the definitions with their names, or the failure message. The small node
 * builders spell out the expected lists, and the two operators below let googletest compare nodes
 * and print them on a mismatch. Nothing is executed here, so a call to a template that is defined
 * nowhere still parses.
 */
#include "frame/page/template_parse.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "text/status.h"

namespace frame {

// This and the stream operator stand outside the unnamed namespace because std::vector and
// googletest find them by argument-dependent lookup, which searches the namespace of template_node
// only.
bool operator==(const template_node& a, const template_node& b) {
  return a.what == b.what && a.text == b.text && a.line == b.line;
}

std::ostream& operator<<(std::ostream& os, const template_node& node) {
  // The value of the kind is the index, so the names must keep the order of the enumerators, and a
  // new kind needs a name here or the lookup runs past the end.
  static constexpr const char* kinds[] = {"text", "print_text", "print_data", "call"};
  return os << kinds[static_cast<int>(node.what)] << ' ' << testing::PrintToString(node.text)
            << " line " << node.line;
}

namespace {

using kind = template_node::kind;
using nodes = std::vector<template_node>;

template_node text_node(std::string text) { return {kind::text, std::move(text), 0}; }
// The text is the decoded value of the string literal, without its quotes.
template_node print_node(std::string text, int line) {
  return {kind::print_text, std::move(text), line};
}
template_node data_node(int line) { return {kind::print_data, {}, line}; }
template_node call_node(std::string name, int line) { return {kind::call, std::move(name), line}; }

// The nodes of the text outside definitions, for a text that must parse.
nodes own_nodes(std::string_view text) {
  parsed_templates parsed;
  // The status is checked with EXPECT, as this function returns a value; after a failed parse the
  // comparison goes on with whatever nodes are there.
  const text::status status = parse_template_text("index.html", text, parsed);
  EXPECT_TRUE(status.ok()) << status.text();
  EXPECT_EQ(parsed.own.file, "index.html");
  return parsed.own.nodes;
}

struct tree_case {
  const char* what;
  std::string text;
  nodes expected;
};

TEST(ParseTemplateText, SplitsTextIntoNodes) {
  const std::vector<tree_case> cases = {
      {"plain text is one text node, unchanged",
       "<p class=\"x\">a & b < c</p>\n<script>var s = '<';</script>\n",
       {text_node("<p class=\"x\">a & b < c</p>\n<script>var s = '<';</script>\n")}},
      {"comments produce nothing, on one line or several",
       "a{{/* one */}}b{{/* two\nlines */}}c",
       {text_node("a"), text_node("b"), text_node("c")}},
      {"trim markers remove all white space on their side",
       "a  \r\n\t{{- \"x\" -}} \n\t b {{- \"y\"}} c {{\"z\" -}}\n d",
       {text_node("a"), print_node("x", 2), text_node("b"), print_node("y", 3), text_node(" c "),
        print_node("z", 3), text_node("d")}},
      {"trim markers work on comments",
       "a \n{{- /* note */ -}}\n b",
       {text_node("a"), text_node("b")}},
      {"a right trim reaches no further than the next action",
       "{{\"a\" -}}{{\"b\"}} c",
       {print_node("a", 1), print_node("b", 1), text_node(" c")}},
      {"delimiters inside a string literal are text", "{{\"{{ }}\"}}", {print_node("{{ }}", 1)}},
      {"string escapes are decoded",
       "{{\"1\\n2\\t3\\\\4\\u00e9\\U0001F600\\x00\\xff\"}}",
       {print_node(std::string("1\n2\t3\\4\u00e9\U0001F600") + '\0' + "\xff", 1)}},
      {"the page data, and calls with or without it",
       "{{.}}\n{{template \"a\"}}{{template \"b\" .}}",
       {data_node(1), text_node("\n"), call_node("a", 2), call_node("b", 2)}},
  };
  for (const tree_case& c : cases) {
    EXPECT_EQ(own_nodes(c.text), c.expected) << c.what;
  }
}

// A block both defines a template and leaves a call where it stands. "inner" opens after "title"
// but ends before it, so it comes first in the list, and the body of "title" holds only a call to
// it.
TEST(ParseTemplateText, DefinitionsComeInTheOrderOfTheirEnds) {
  parsed_templates parsed;
  ASSERT_TRUE(parse_template_text("index.html",
                                  "{{define \"a\"}}A{{end}}<h1>{{block \"title\" .}}\n"
                                  "{{block \"inner\" .}}I{{end}}{{end}}</h1>",
                                  parsed)
                  .ok());
  EXPECT_EQ(parsed.own.nodes,
            (nodes{text_node("<h1>"), call_node("title", 1), text_node("</h1>")}));
  // The size is asserted because the lines below index the list.
  ASSERT_EQ(parsed.definitions.size(), 3u);
  EXPECT_EQ(parsed.definitions[0].first, "a");
  EXPECT_EQ(parsed.definitions[0].second.nodes, nodes{text_node("A")});
  EXPECT_EQ(parsed.definitions[1].first, "inner");
  EXPECT_EQ(parsed.definitions[1].second.nodes, nodes{text_node("I")});
  EXPECT_EQ(parsed.definitions[2].first, "title");
  EXPECT_EQ(parsed.definitions[2].second.nodes, (nodes{text_node("\n"), call_node("inner", 2)}));
  // A definition keeps the name of the file it came from, which may differ from its own name.
  EXPECT_EQ(parsed.definitions[2].second.file, "index.html");
}

struct failure_case {
  const char* what;
  std::string file;
  std::string text;
  std::string failure;
};

// Each failure names the file and the line where the offending action starts.
TEST(ParseTemplateText, FailsAtTheLineOfTheAction) {
  // For a definition left open the line is where the text ends, 3, not 2 where the block opens. An
  // action that spans lines reports its first line, though the unexpected "y" is on the next. A
  // dash counts as a trim marker only with a blank beside it; otherwise it stays in the command
  // and is reported, as in "-3".
  const std::vector<failure_case> cases = {
      {"a dash without a blank is no trim marker", "index.html", "a {{-3}}",
       "template: index.html:1: unexpected \"-3\" in command"},
      {"a dash after a value without a blank is no trim marker", "index.html", "{{\"a\"-}}",
       "template: index.html:1: unexpected \"-\" in command"},
      {"a definition left open", "index.html", "<p>\n{{block \"a\" .}}\nx",
       "template: index.html:3: unexpected EOF"},
      {"an {{end}} with nothing to end", "index.html", "x\n{{end}}",
       "template: index.html:2: unexpected {{end}}"},
      {"a definition inside another", "index.html",
       "{{define \"a\"}}\n{{define \"b\"}}{{end}}{{end}}",
       "template: index.html:2: unexpected {{define}} inside a definition"},
      {"an unknown action", "a.html", "\n\n{{if .}}x{{end}}",
       "template: a.html:3: function \"if\" not defined"},
      {"a field of the data", "index.html", "{{.Title}}",
       "template: index.html:1: unexpected \".Title\" in command"},
      {"an action spanning lines fails at its first line", "index.html", "a\n{{\"x\"\n  \"y\"}}",
       "template: index.html:2: unexpected \"\\\"y\\\"\" in command"},
      {"an empty action", "index.html", "{{ }}",
       "template: index.html:1: missing value for command"},
      {"a call without a name", "index.html", "{{template}}",
       "template: index.html:1: missing template name in template clause"},
      {"a call with an argument other than the data", "index.html", "{{template \"a\" \"b\"}}",
       "template: index.html:1: unexpected \"\\\"b\\\"\" in template clause"},
      {"a block without the data", "index.html", "{{block \"a\"}}{{end}}",
       "template: index.html:1: missing value for block clause"},
      {"an action left open", "index.html", "a\n{{\"x\" ",
       "template: index.html:2: unclosed action"},
      {"a comment left open", "index.html", "{{/* x }}",
       "template: index.html:1: unclosed comment"},
      {"a comment followed by more than its delimiter", "index.html", "{{/* x */ \"y\"}}",
       "template: index.html:1: comment ends before closing delimiter"},
      {"a string literal cut by a line feed", "index.html", "{{\"a\nb\"}}",
       "template: index.html:1: unterminated quoted string"},
      {"an unknown string escape", "index.html", "{{\"\\q\"}}",
       "template: index.html:1: unknown escape sequence \\q in quoted string"},
  };
  for (const failure_case& c : cases) {
    parsed_templates parsed;
    const text::status status = parse_template_text(c.file, c.text, parsed);
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.text(), c.failure) << c.what;
  }
}

}  // namespace
}  // namespace frame
