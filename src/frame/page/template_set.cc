/*
 * Keeps parsed templates in one ordered map and runs them with an explicit stack of frames.
 * Parsing touches the map only after the whole text has parsed. Executing takes nodes one by one
 * from the top frame, writes text and printed values to the sink, and pushes a frame for each
 * call. One escaping context serves the whole execution, so it carries over from caller to called
 * template and back.
 */
#include "frame/page/template_set.h"

#include <utility>

#include "frame/page/template_escape.h"
#include "frame/page/template_message.h"
#include "frame/page/template_parse.h"

namespace frame {
namespace {

// How the page data, an empty map from text keys to values, prints.
constexpr std::string_view page_data_text = "map[]";

// One template being executed: which, and the node to run next.
struct call_frame {
  // The name and the tree belong to the set's map. They stay valid while executing, because the
  // map is not changed then and its entries do not move.
  std::string_view name;
  const template_tree* tree;
  std::size_t next;
};

}  // namespace

template_set::template_set() { templates_.emplace("", template_tree{}); }

text::status template_set::parse(std::string_view name, std::string_view text) {
  parsed_templates parsed;
  if (text::status parsing = parse_template_text(name, text, parsed); !parsing.ok()) return parsing;
  // The text's own template goes in first, so a definition bearing the text's name replaces it,
  // unless the rule for blank templates in add prevents that.
  add(std::string(name), std::move(parsed.own));
  for (auto& [defined, tree] : parsed.definitions) add(std::move(defined), std::move(tree));
  return {};
}

void template_set::add(std::string name, template_tree tree) {
  // The newer template wins with one exception: "\n" does not replace "<p>", though it does
  // replace another blank template.
  auto found = templates_.find(name);
  if (found == templates_.end()) {
    templates_.emplace(std::move(name), std::move(tree));
  } else if (!is_blank_template(tree) || is_blank_template(found->second)) {
    found->second = std::move(tree);
  }
}

std::vector<std::string> template_set::names() const {
  std::vector<std::string> names;
  names.reserve(templates_.size());
  for (const auto& entry : templates_) names.push_back(entry.first);
  return names;
}

// Runs the calls with a stack of its own rather than by recursion, so that the
// depth limit, not the thread's stack, bounds how deep templates may call.
text::status template_set::execute(std::string_view name, const template_sink& write) const {
  const auto root = templates_.find(name);
  if (root == templates_.end()) return text::status::failure(template_undefined_error(name));
  html_context context;
  std::vector<call_frame> calls{{root->first, &root->second, 0}};
  std::string printed;
  while (!calls.empty()) {
    call_frame& top = calls.back();
    if (top.next == top.tree->nodes.size()) {
      calls.pop_back();
      continue;
    }
    // The index moves on before the node runs, so that after a call the caller resumes at the node
    // behind it.
    const template_node& node = top.tree->nodes[top.next++];
    const auto fail = [&top, &node](std::string_view description) {
      return text::status::failure(
          template_execution_error(top.tree->file, node.line, top.name, description));
    };
    switch (node.what) {
      case template_node::kind::text:
        context.follow(node.text);
        if (text::status written = write(node.text); !written.ok()) return written;
        break;
      case template_node::kind::print_text:
      case template_node::kind::print_data: {
        const bool is_data = node.what == template_node::kind::print_data;
        printed.clear();
        text::status escaped = context.print(is_data ? page_data_text : node.text, printed);
        if (!escaped.ok()) return fail(escaped.text());
        if (text::status written = write(printed); !written.ok()) return written;
        break;
      }
      case template_node::kind::call: {
        const auto called = templates_.find(node.text);
        if (called == templates_.end()) {
          return fail("template " + quote_template_text(node.text) + " is undefined");
        }
        // The size counts the templates now running: the 100000th still runs, but a call made from
        // it fails. This also ends a template that calls itself without end.
        if (calls.size() == template_call_depth_limit) {
          return fail("exceeded maximum template depth (" +
                      std::to_string(template_call_depth_limit) + ")");
        }
        calls.push_back({called->first, &called->second, 0});  // `top` is stale from here
        break;
      }
    }
  }
  return {};
}

text::status template_set::execute(std::string_view name, std::string& out) const {
  return execute(name, [&out](std::string_view piece) {
    out += piece;
    return text::status();
  });
}

}  // namespace frame
