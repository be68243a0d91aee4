// Binding reads the body once: Boost.JSON's push parser is fed chunk by chunk
// while a handler notes, member by member, what would be stored; only when the
// first value has parsed completely are the notes applied to the fields, so a
// syntax error anywhere stores nothing. Feeding stops the moment the value is
// complete: nothing is read after the chunk that completed it.
#include "frame/json/json_decode.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "frame/http/memory_return.h"
#include "text/text_builder.h"
#include "text/utf8.h"

namespace frame {

namespace {

namespace json = boost::json;

constexpr std::size_t chunk_size = 4096;

// Objects and arrays nested deeper than this are a syntax error. The parser
// recurses once per level, and this keeps its stack use (about 100 bytes a
// level, several times that in sanitizer builds) far below what a connection
// thread has, while no real body comes near it.
constexpr std::size_t max_nesting = 1000;

// ---------------------------------------------------------------------------
// Lone surrogate escapes.
//
// JSON allows \u escapes of lone UTF-16 surrogates ("\ud800"), and they decode
// as U+FFFD, but the parser rejects them as a syntax error. This reader sits
// between the body and the parser and rewrites each such escape inside a
// string into \ufffd, which has the same length. A high surrogate can only be
// judged once the next six bytes are known, so an escape at the end of what
// has been read is held back until more arrives or the body ends.

constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether the bytes after a high surrogate escape make it the first half of
// a pair: yes, no, or not known until more bytes arrive.
enum class pairing { paired, lone, undecided };

// `next` is what follows a high surrogate escape. A pair needs \u and a low
// surrogate, DC00 to DFFF: d, then one of c to f, then two hex digits.
pairing low_surrogate_follows(std::string_view next) {
  constexpr std::size_t escape_length = 6;
  for (std::size_t i = 0; i < escape_length; ++i) {
    if (i == next.size()) return pairing::undecided;
    const char c = next[i];
    bool fits = false;
    switch (i) {
      case 0:
        fits = c == '\\';
        break;
      case 1:
        fits = c == 'u';
        break;
      case 2:
        fits = c == 'd' || c == 'D';
        break;
      case 3:
        fits = is_hex_digit(c) && hex_value(c) >= 0xc;
        break;
      default:
        fits = is_hex_digit(c);
        break;
    }
    if (!fits) return pairing::lone;
  }
  return pairing::paired;
}

class lone_surrogate_filter final : public body_reader {
 public:
  explicit lone_surrogate_filter(body_reader& body) : body_(body) {}

  std::size_t read_some(char* data, std::size_t size, std::error_code& ec) override {
    while (ready_ == 0) {
      if (body_ended_) return 0;
      if (!read_more(ec)) return 0;
      scan();
    }
    const std::size_t count = std::min(size, ready_);
    held_.copy(data, count);
    held_.erase(0, count);
    ready_ -= count;
    return count;
  }

 private:
  bool read_more(std::error_code& ec) {
    const std::size_t old_size = held_.size();
    held_.resize(old_size + chunk_size);
    const std::size_t count = body_.read_some(held_.data() + old_size, chunk_size, ec);
    held_.resize(old_size + (ec ? 0 : count));
    if (ec) return false;
    if (count == 0) body_ended_ = true;
    return true;
  }

  // Moves ready_ over every byte whose final form is known.
  void scan() {
    while (ready_ < held_.size()) {
      const char c = held_[ready_];
      if (c == '"') {
        in_string_ = !in_string_;
      } else if (c == '\\' && in_string_) {
        const std::size_t length = decided_escape_length();
        if (length == 0) return;
        ready_ += length;
        continue;
      }
      ++ready_;
    }
  }

  // The length of the escape at ready_, now judged and rewritten where it is
  // a lone surrogate; 0 while it cannot be judged yet.
  std::size_t decided_escape_length() {
    const std::string_view escape = std::string_view(held_).substr(ready_);
    const std::size_t available = escape.size();
    if (available < 2) return body_ended_ ? available : 0;
    if (escape[1] != 'u') return 2;
    if (available < 6) return body_ended_ ? available : 0;
    if (!std::all_of(escape.begin() + 2, escape.begin() + 6, is_hex_digit)) {
      return 2;  // malformed; the parser reports it
    }
    int unit = 0;
    for (std::size_t i = 2; i < 6; ++i) unit = unit * 16 + hex_value(escape[i]);
    if (unit < 0xd800 || unit > 0xdfff) return 6;
    if (unit >= 0xdc00) return replace_escape();
    switch (low_surrogate_follows(escape.substr(6))) {
      case pairing::paired:
        return 12;
      case pairing::lone:
        return replace_escape();
      case pairing::undecided:
        break;
    }
    return body_ended_ ? replace_escape() : 0;
  }

  std::size_t replace_escape() {
    held_.replace(ready_ + 2, 4, "fffd");
    return 6;
  }

  body_reader& body_;
  std::string held_;       // read from the body and not yet handed on
  std::size_t ready_ = 0;  // held_[0, ready_) is final and may be handed on
  bool in_string_ = false;
  bool body_ended_ = false;
};

// ---------------------------------------------------------------------------
// Matching member keys to fields.

// `key` with ASCII letters in lower case, and the Kelvin sign and the long s
// (the only non-ASCII characters whose case folds onto ASCII letters) as k
// and s.
std::string folded_key(std::string_view key) {
  constexpr std::string_view kelvin_sign = "\xE2\x84\xAA";  // U+212A
  constexpr std::string_view long_s = "\xC5\xBF";           // U+017F
  std::string folded;
  while (!key.empty()) {
    if (key.starts_with(kelvin_sign)) {
      folded += 'k';
      key.remove_prefix(kelvin_sign.size());
    } else if (key.starts_with(long_s)) {
      folded += 's';
      key.remove_prefix(long_s.size());
    } else {
      const char c = key.front();
      folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      key.remove_prefix(1);
    }
  }
  return folded;
}

bool is_bindable(const json_field& field) {
  return !std::holds_alternative<json_list>(field.place);
}

// The index of the field a member key fills: an exact match first, then the
// first field whose key folds to the same text. Lists are never bound.
std::optional<std::size_t> find_field(std::span<const json_field> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (is_bindable(fields[i]) && fields[i].key == key) return i;
  }
  const std::string folded = folded_key(key);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (is_bindable(fields[i]) && folded_key(fields[i].key) == folded) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The parser's handler.

// What one member would store: the field and its new value.
struct assignment {
  std::size_t field;
  std::variant<std::int64_t, std::string> value;
};

// Receives the parser's events for one JSON value. Depth 0 is the top level;
// depth 1 holds the members of the top-level object, the only values that can
// fill fields. Whatever is nested deeper is passed over.
class binding_handler {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit binding_handler(std::span<const json_field> fields) : fields_(fields) {}

  // Stores the noted values in the fields, in the order the members came.
  void apply() {
    for (assignment& a : assignments_) {
      const auto& place = fields_[a.field].place;
      if (const auto* number = std::get_if<std::int64_t>(&a.value)) {
        *std::get<std::int64_t*>(place) = *number;
      } else {
        *std::get<std::string*>(place) = std::move(std::get<std::string>(a.value));
      }
    }
  }

  // Success when every value fitted where it stood.
  const text::status& first_type_error() const { return first_type_error_; }
  // The length of the longest text value bound.
  std::size_t longest_text() const { return longest_text_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code&) {
    if (depth_ > 0) mismatch("an object");
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(json::error_code&) {
    mismatch("an array");
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }

  bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
    if (depth_ == 1) text_.append(part);
    return true;
  }
  bool on_key(json::string_view part, std::size_t, json::error_code&) {
    if (depth_ == 1) {
      text_.append(part);
      target_ = find_field(fields_, text::with_invalid_utf8_replaced(text_.take()));
    }
    return true;
  }

  bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
    if (target_is<std::string*>()) text_.append(part);
    return true;
  }
  bool on_string(json::string_view part, std::size_t, json::error_code&) {
    if (target_is<std::string*>()) {
      text_.append(part);
      longest_text_ = std::max(longest_text_, text_.size());
      note(text::with_invalid_utf8_replaced(text_.take()));
    } else {
      mismatch("a string");
    }
    return true;
  }

  bool on_number_part(json::string_view part, json::error_code&) {
    if (depth_ <= 1) number_.append(part);
    return true;
  }
  bool on_int64(std::int64_t number, json::string_view part, json::error_code&) {
    const std::string literal = take_number(part);
    if (target_is<std::int64_t*>()) {
      note(number);
    } else {
      mismatch("the number " + literal);
    }
    return true;
  }
  // Only whole numbers above the signed 64-bit range arrive here.
  bool on_uint64(std::uint64_t, json::string_view part, json::error_code&) {
    not_an_int64(take_number(part), "is out of range");
    return true;
  }
  // Fractions, exponents, and whole numbers beyond the 64-bit ranges.
  bool on_double(double, json::string_view part, json::error_code&) {
    const std::string literal = take_number(part);
    const bool whole = literal.find_first_of(".eE") == std::string::npos;
    not_an_int64(literal, whole ? "is out of range" : "is not written as a whole number");
    return true;
  }

  bool on_bool(bool value, json::error_code&) {
    mismatch(value ? "true" : "false");
    return true;
  }
  // Null leaves a field, or at the top the whole record, as it was.
  bool on_null(json::error_code&) { return true; }

  // Comments are not accepted, so these are never called.
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  // Whether the value being parsed is a member that fills a field of type T.
  template <class T>
  bool target_is() const {
    return depth_ == 1 && target_ && std::holds_alternative<T>(fields_[*target_].place);
  }

  void note(std::variant<std::int64_t, std::string> value) {
    assignments_.push_back(assignment{*target_, std::move(value)});
  }

  // A value that cannot go where it stands: a non-object at the top, or a
  // member value of the wrong kind for its field.
  void mismatch(const std::string& what) {
    if (depth_ == 0) {
      type_error("json: a record is decoded from an object, not from " + what);
    } else if (depth_ == 1 && target_) {
      const json_field& field = fields_[*target_];
      const char* kind = std::holds_alternative<std::int64_t*>(field.place) ? "integer" : "text";
      type_error("json: " + what + " cannot be stored in the " + kind + " field \"" +
                 std::string(field.key) + "\"");
    }
  }

  void not_an_int64(const std::string& literal, const char* reason) {
    if (target_is<std::int64_t*>()) {
      type_error("json: the number " + literal + " " + reason + " for the integer field \"" +
                 std::string(fields_[*target_].key) + "\"");
    } else {
      mismatch("the number " + literal);
    }
  }

  void type_error(std::string text) {
    if (first_type_error_.ok()) first_type_error_ = text::status::failure(std::move(text));
  }

  std::string take_number(json::string_view last_part) {
    std::string literal = std::move(number_);
    number_.clear();
    literal.append(last_part);
    return literal;
  }

  std::span<const json_field> fields_;
  std::vector<assignment> assignments_;
  text::status first_type_error_;
  std::size_t depth_ = 0;
  std::optional<std::size_t> target_;  // the field of the member being parsed
  text::text_builder text_;            // the key or text value so far
  std::string number_;                 // the number literal so far
  std::size_t longest_text_ = 0;
};

using binding_parser = json::basic_parser<binding_handler>;

std::string syntax_failure_text(const json::error_code& error) {
  if (error == json::error::incomplete) return "json: unexpected end of JSON input";
  return "json: invalid JSON: " + error.message();
}

// Feeds `parser` from `input` until the first value is complete. Fails with
// the read or syntax failure, if any.
text::status parse_first_value(binding_parser& parser, body_reader& input) {
  char chunk[chunk_size];
  while (!parser.done()) {
    std::error_code read_error;
    const std::size_t size = input.read_some(chunk, sizeof chunk, read_error);
    if (read_error) return text::status::failure(read_error.message());
    // An empty read ends the body: the parser then completes or fails.
    json::error_code parse_error;
    parser.write_some(size != 0, chunk, size, parse_error);
    if (parse_error) return text::status::failure(syntax_failure_text(parse_error));
  }
  return {};
}

}  // namespace

text::status decode_json_body(body_reader& body, std::span<const json_field> fields) {
  json::parse_options options;
  options.max_depth = max_nesting;
  options.allow_invalid_utf8 = true;  // the handler replaces invalid bytes itself
  binding_parser parser(options, fields);
  lone_surrogate_filter input(body);
  if (text::status parsed = parse_first_value(parser, input); !parsed.ok()) return parsed;
  parser.handler().apply();
  // The blocks that held a long text are free now, but the allocator may
  // keep them in pieces too small for the copies of it that come next (the
  // store's, the answer's), and the request would take its size once more:
  // they go back to the system at once.
  if (parser.handler().longest_text() >= large_request_bytes) return_free_memory();
  return parser.handler().first_type_error();
}

}  // namespace frame
