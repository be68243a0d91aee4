// The parsed form of one page template: a flat list of nodes. The language has
// no nesting at execution time (a block's body is a template of its own that
// the block calls), so a template is just text to copy, values to print and
// calls of other templates by name.
#pragma once

#include <string>
#include <vector>

namespace frame {

struct template_node {
  enum class kind {
    text,        // literal text, copied unchanged
    print_text,  // {{"..."}}: `text` holds the decoded string literal
    print_data,  // {{.}}: the page data
    call,        // {{template "x"}} or a block: `text` holds the called name
  };
  kind what = kind::text;
  std::string text;
  // The line, counted from 1, where the node's action starts; 0 for text.
  int line = 0;
};

struct template_tree {
  // The name under which the text was parsed (a file's base name), which
  // error messages give as the place of a node.
  std::string file;
  std::vector<template_node> nodes;
};

// True when `tree` holds nothing but white-space text: no action that prints
// or calls. Such a definition does not replace one that says more
// (template_set.h).
inline bool is_blank_template(const template_tree& tree) {
  for (const template_node& node : tree.nodes) {
    if (node.what != template_node::kind::text) return false;
    if (node.text.find_first_not_of(" \t\r\n") != std::string::npos) return false;
  }
  return true;
}

}  // namespace frame
