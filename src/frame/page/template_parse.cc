/*
 * Turns one template text into flat node lists in two stages. The scanner cuts the input into
 * pieces on demand, handling delimiters, trim markers, comments and string escapes. The parser
 * pulls one piece at a time and appends nodes to the innermost definition still open, or to the
 * text's own template when none is. The first failure from either stage ends the run. Tokens hold
 * views into the input, so it must stay alive until parsing ends, while the nodes own their
 * strings.
 */
#include "frame/page/template_parse.h"

#include <algorithm>
#include <cstdint>

#include "frame/page/template_message.h"
#include "text/status.h"

namespace frame {
namespace {

constexpr std::string_view open_delim = "{{";
constexpr std::string_view close_delim = "}}";
constexpr std::string_view trimmed_close = "-}}";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letters are ASCII only: a word with a non-ASCII letter becomes a token of kind other and is
// refused as unexpected, not as an undefined function.
bool is_identifier(std::string_view word) {
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (word.empty() || !letter(word[0])) return false;
  for (const char c : word) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The failure of parsing `file`: what went wrong at `line`.
text::status parse_failure(std::string_view file, int line, std::string_view description) {
  return text::status::failure(template_parse_error(file, line, description));
}

struct token {
  enum class kind { string, dot, identifier, other };
  kind what;
  std::string value;  // the decoded text of a string; the source otherwise
  // A view into the scanner's input, with quotes and escapes as written, so that messages show
  // what the template holds.
  std::string_view source;
};

// One piece of the input: text to copy, or an action with its tokens.
// Comments never become pieces.
struct piece {
  enum class kind { text, action, end_of_input };
  kind what = kind::end_of_input;
  std::string text;
  std::vector<token> tokens;
  int line = 0;
};

// The lead byte gives the length and the top bits, and each further byte carries six bits: 0x20ac
// gives e2 82 ac. Surrogates and values above 0x10ffff are not checked here; read_escape refuses
// them first.
void append_utf8(std::string& out, std::uint32_t code_point) {
  const auto byte = [&out](std::uint32_t b) { out += static_cast<char>(b); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xc0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3f));
  } else if (code_point < 0x10000) {
    byte(0xe0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3f));
    byte(0x80 | (code_point & 0x3f));
  } else {
    byte(0xf0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3f));
    byte(0x80 | ((code_point >> 6) & 0x3f));
    byte(0x80 | (code_point & 0x3f));
  }
}

// Splits the input into pieces, applying trim markers and dropping comments.
class scanner {
 public:
  // `file` names the input in failures; both must outlive the scanner.
  scanner(std::string_view file, std::string_view input) : file_(file), input_(input) {}

  // Loops until there is a piece to return: comments and texts trimmed to nothing are consumed
  // silently. At the end of the input it yields end_of_input with the line reached there, which
  // the parser needs for "unexpected EOF".
  text::status next(piece& out) {
    while (true) {
      const std::size_t open = input_.find(open_delim, pos_);
      if (pos_ == input_.size()) {
        out = piece{piece::kind::end_of_input, {}, {}, line_};
        return {};
      }
      // Text precedes the next action, or fills the rest when `open` is npos. Between two adjacent
      // actions `open` equals pos_, and no text piece is made.
      if (open != pos_) {
        read_text(open, out);
        if (!out.text.empty()) return {};
        continue;  // all of it trimmed away
      }
      bool is_comment = false;
      if (text::status read = read_action(out, is_comment); !read.ok()) return read;
      if (!is_comment) return {};
    }
  }

 private:
  text::status fail(int line, std::string_view description) const {
    return parse_failure(file_, line, description);
  }

  bool at(std::size_t pos, std::string_view text) const {
    return input_.substr(std::min(pos, input_.size())).starts_with(text);
  }

  bool has_left_trim(std::size_t open) const {
    const std::size_t dash = open + open_delim.size();
    return at(dash, "-") && dash + 1 < input_.size() && is_space(input_[dash + 1]);
  }

  // The one place where pos_ advances, so that line_ stays the line of pos_. Scanning inside an
  // action uses a local position, which is committed here once the action is closed.
  void move_to(std::size_t pos) {
    for (; pos_ < pos; ++pos_) {
      if (input_[pos_] == '\n') ++line_;
    }
  }

  // The text from here up to `open` (the next action, or npos for the end).
  void read_text(std::size_t open, piece& out) {
    const std::size_t end = open == std::string_view::npos ? input_.size() : open;
    std::string_view text = input_.substr(pos_, end - pos_);
    if (trim_next_text_) {
      const std::size_t first = text.find_first_not_of(" \t\r\n");
      text.remove_prefix(first == std::string_view::npos ? text.size() : first);
    }
    // The left trim marker belongs to the following action but has to be applied here, since the
    // text is handed out before that action is read.
    if (open != std::string_view::npos && has_left_trim(open)) {
      const std::size_t last = text.find_last_not_of(" \t\r\n");
      text = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
    trim_next_text_ = false;
    out = piece{piece::kind::text, std::string(text), {}, line_};
    // Line feeds that were trimmed away still count, because move_to walks the input and not the
    // shortened text.
    move_to(end);
  }

  // The action that starts here, at "{{". A comment sets `is_comment` and
  // yields no piece.
  text::status read_action(piece& out, bool& is_comment) {
    const int line = line_;
    std::size_t p = pos_ + open_delim.size();
    // The blank of a left trim marker counts as the space that a right trim
    // marker needs before its dash: "{{- -}}" is an empty action.
    bool after_space = has_left_trim(pos_);
    if (after_space) p += 2;
    if (at(p, "/*")) {
      is_comment = true;
      return read_comment(p, line);
    }
    out = piece{piece::kind::action, {}, {}, line};
    while (true) {
      const std::size_t space_start = p;
      while (p < input_.size() && is_space(input_[p])) ++p;
      after_space = after_space || p > space_start;
      if (p >= input_.size()) return fail(line, "unclosed action");
      // Tested before the plain close and before words: "{{. -}}" closes with trimming, but in
      // "{{.-}}" the dash touches the dot, so ".-" is read as one word and refused.
      if (after_space && at(p, trimmed_close)) return close_action(p + trimmed_close.size(), true);
      if (at(p, close_delim)) return close_action(p + close_delim.size(), false);
      token next;
      if (input_[p] == '"') {
        if (text::status read = read_string(p, line, next); !read.ok()) return read;
      } else {
        // The word is never empty: white space, a quote, "}}" and the end of the input were
        // handled above. So p moves on by at least one character and the loop ends.
        read_word(p, next);
      }
      out.tokens.push_back(std::move(next));
      // A dash directly after a token is no trim marker; new white space has to come first.
      after_space = false;
    }
  }

  // A comment whose "/*" is at `p`: "*/" must be followed by "}}" or by white
  // space and "-}}".
  text::status read_comment(std::size_t p, int line) {
    const std::size_t end = input_.find("*/", p + 2);
    if (end == std::string_view::npos) return fail(line, "unclosed comment");
    std::size_t q = end + 2;
    if (at(q, close_delim)) return close_action(q + close_delim.size(), false);
    while (q < input_.size() && is_space(input_[q])) ++q;
    if (q > end + 2 && at(q, trimmed_close)) return close_action(q + trimmed_close.size(), true);
    return fail(line, "comment ends before closing delimiter");
  }

  text::status close_action(std::size_t end, bool trims_after) {
    move_to(end);
    // Overwritten by each action and comment, so in "{{. -}}{{.}} x" the first marker finds no
    // text to trim and the blank before x stays.
    trim_next_text_ = trims_after;
    return {};
  }

  // A double-quoted string literal starting at `p`; leaves `p` after it.
  text::status read_string(std::size_t& p, int line, token& out) {
    const std::size_t start = p++;
    out.what = token::kind::string;
    while (true) {
      // A string may not span lines, although the action around it may.
      if (p >= input_.size() || input_[p] == '\n') {
        return fail(line, "unterminated quoted string");
      }
      const char c = input_[p++];
      if (c == '"') break;
      if (c != '\\') {
        out.value += c;
        continue;
      }
      if (text::status read = read_escape(p, line, out.value); !read.ok()) return read;
    }
    out.source = input_.substr(start, p - start);
    return {};
  }

  // The escape after a backslash: \a \b \f \n \r \t \v \\ \" as in C, \xHH a
  // byte, \uHHHH and \UHHHHHHHH a code point written as UTF-8.
  text::status read_escape(std::size_t& p, int line, std::string& value) {
    if (p >= input_.size() || input_[p] == '\n') {
      return fail(line, "unterminated quoted string");
    }
    const char e = input_[p++];
    // The two strings run in parallel: n, at index 3 of the first, maps to the line feed at index
    // 3 of the second.
    constexpr std::string_view simple = "abfnrtv\\\"";
    constexpr std::string_view meaning = "\a\b\f\n\r\t\v\\\"";
    if (const std::size_t i = simple.find(e); i != std::string_view::npos) {
      value += meaning[i];
      return {};
    }
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0) {
      return fail(line, std::string("unknown escape sequence \\") + e + " in quoted string");
    }
    // Eight digits give at most 0xffffffff, which fits in 32 bits, so the loop cannot overflow.
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < digits; ++i, ++p) {
      // The end of the input reads as NUL, which is no digit, so an escape that is cut off takes
      // the failure below.
      const char h = p < input_.size() ? input_[p] : '\0';
      const int digit = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
      if (digit < 0) return fail(line, "invalid hexadecimal escape in quoted string");
      number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    if (e == 'x') {
      value += static_cast<char>(number);
    } else if (number > 0x10ffff || (number >= 0xd800 && number <= 0xdfff)) {
      return fail(line, "escape of an invalid code point in quoted string");
    } else {
      append_utf8(value, number);
    }
    return {};
  }

  // Anything else: a run up to white space, a quote or "}}".
  void read_word(std::size_t& p, token& out) {
    const std::size_t start = p;
    // Stopping at "}}" lets {{end}} work without a blank before the delimiter; a single "}" stays
    // part of the word.
    while (p < input_.size() && !is_space(input_[p]) && input_[p] != '"' && !at(p, close_delim)) {
      ++p;
    }
    out.source = input_.substr(start, p - start);
    out.value = std::string(out.source);
    out.what = out.source == "."           ? token::kind::dot
               : is_identifier(out.source) ? token::kind::identifier
                                           : token::kind::other;
  }

  std::string_view file_;
  std::string_view input_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool trim_next_text_ = false;
};

std::string unexpected(const token& t, std::string_view where) {
  return "unexpected " + quote_template_text(t.source) + " in " + std::string(where);
}

// Builds the templates from the pieces. Definitions are kept on a stack of
// their own rather than by recursion, so deeply nested blocks cannot exhaust
// the thread's stack.
class parser {
 public:
  // `file` names the text in failures; both must outlive the parser.
  parser(std::string_view file, std::string_view text, parsed_templates& out)
      : file_(file), scanner_(file, text), out_(out) {}

  text::status run() {
    out_.own.file = std::string(file_);
    while (true) {
      piece next;
      if (text::status scanned = scanner_.next(next); !scanned.ok()) return scanned;
      switch (next.what) {
        case piece::kind::end_of_input:
          if (!open_.empty()) return fail(next.line, "unexpected EOF");
          return {};
        case piece::kind::text:
          current().nodes.push_back({template_node::kind::text, std::move(next.text), 0});
          break;
        case piece::kind::action:
          if (text::status taken = take_action(next.tokens, next.line); !taken.ok()) return taken;
          break;
      }
    }
  }

 private:
  struct open_definition {
    std::string name;
    template_tree tree;
  };

  text::status fail(int line, std::string_view description) const {
    return parse_failure(file_, line, description);
  }

  // The reference points into open_ while a definition is open, so use it at once: opening or
  // closing a definition can invalidate it.
  template_tree& current() { return open_.empty() ? out_.own : open_.back().tree; }

  void append(template_node::kind what, std::string text, int line) {
    current().nodes.push_back({what, std::move(text), line});
  }

  void open_definition_named(std::string name) {
    open_.push_back({std::move(name), template_tree{std::string(file_), {}}});
  }

  // The action that starts at `line`, made of `tokens`.
  text::status take_action(const std::vector<token>& tokens, int line) {
    if (tokens.empty()) return fail(line, "missing value for command");
    const token& first = tokens[0];
    switch (first.what) {
      case token::kind::string:
        if (tokens.size() > 1) return fail(line, unexpected(tokens[1], "command"));
        append(template_node::kind::print_text, first.value, line);
        return {};
      case token::kind::dot:
        if (tokens.size() > 1) return fail(line, unexpected(tokens[1], "command"));
        append(template_node::kind::print_data, {}, line);
        return {};
      case token::kind::identifier:
        return take_keyword(tokens, line);
      case token::kind::other:
        break;
    }
    return fail(line, unexpected(first, "command"));
  }

  text::status take_keyword(const std::vector<token>& tokens, int line) {
    const std::string& word = tokens[0].value;
    if (word == "end") {
      if (open_.empty()) return fail(line, "unexpected {{end}}");
      if (tokens.size() > 1) return fail(line, unexpected(tokens[1], "end"));
      // The innermost definition closes first, so a block nested in define "a" is listed before
      // "a". Name and tree are moved out before the pop destroys them.
      out_.definitions.emplace_back(std::move(open_.back().name), std::move(open_.back().tree));
      open_.pop_back();
      return {};
    }
    if (word == "define") {
      if (!open_.empty()) return fail(line, "unexpected {{define}} inside a definition");
      text::status clause = check_clause(tokens, line, "define clause", 0);
      if (!clause.ok()) return clause;
      open_definition_named(tokens[1].value);
      return {};
    }
    if (word == "template") {
      text::status clause = check_clause(tokens, line, "template clause", 1);
      if (!clause.ok()) return clause;
      append(template_node::kind::call, tokens[1].value, line);
      return {};
    }
    if (word == "block") {
      // Tested before the general check so that a block with a name but no data gets this message.
      // With the keyword alone, check_clause reports the missing name.
      if (tokens.size() == 2) return fail(line, "missing value for block clause");
      text::status clause = check_clause(tokens, line, "block clause", 1);
      if (!clause.ok()) return clause;
      // The call must be appended first: it belongs to the enclosing template, and after the next
      // line current() is the block's own body.
      append(template_node::kind::call, tokens[1].value, line);
      open_definition_named(tokens[1].value);
      return {};
    }
    return fail(line, "function " + quote_template_text(word) + " not defined");
  }

  // A clause is the keyword, a quoted name, then up to `max_dots` times ".".
  text::status check_clause(const std::vector<token>& tokens, int line, std::string_view where,
                            std::size_t max_dots) const {
    if (tokens.size() < 2) return fail(line, "missing template name in " + std::string(where));
    if (tokens[1].what != token::kind::string) return fail(line, unexpected(tokens[1], where));
    for (std::size_t i = 2; i < tokens.size(); ++i) {
      // i - 2 is the number of dots already accepted. With max_dots 1, the dot at index 2 passes
      // (0 >= 1 is false) and one at index 3 fails; with 0, the dot at index 2 already fails.
      if (tokens[i].what != token::kind::dot || i - 2 >= max_dots) {
        return fail(line, unexpected(tokens[i], where));
      }
    }
    return {};
  }

  std::string_view file_;
  scanner scanner_;
  parsed_templates& out_;
  std::vector<open_definition> open_;
};

}  // namespace

text::status parse_template_text(std::string_view file, std::string_view text,
                                 parsed_templates& out) {
  // Drops what an earlier call left in `out`, since the parser appends its nodes and definitions.
  out = parsed_templates{};
  return parser(file, text, out).run();
}

}  // namespace frame
