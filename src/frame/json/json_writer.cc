#include "frame/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <variant>

#include "text/utf8.h"

namespace frame {

namespace {

constexpr std::size_t indent_width = 4;

// Writes `byte` as \u00xx with lowercase hexadecimal digits.
void append_unicode_escape(std::string& out, unsigned char byte) {
  constexpr char hex_digits[] = "0123456789abcdef";
  out += "\\u00";
  out += hex_digits[byte >> 4];
  out += hex_digits[byte & 0x0f];
}

void append_escaped_ascii(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    // Escaped so that an answer stays inert when a browser reads it as HTML.
    case '<':
    case '>':
    case '&':
      append_unicode_escape(out, static_cast<unsigned char>(c));
      return;
    default:
      break;
  }
  if (static_cast<unsigned char>(c) < 0x20) {
    append_unicode_escape(out, static_cast<unsigned char>(c));
  } else {
    out += c;
  }
}

// Appends one well-formed multi-byte sequence. U+2028 and U+2029 end a line
// in JavaScript, so they are escaped for answers that scripts evaluate.
void append_multibyte(std::string& out, std::string_view sequence) {
  if (sequence == "\xE2\x80\xA8") {
    out += "\\u2028";
  } else if (sequence == "\xE2\x80\xA9") {
    out += "\\u2029";
  } else {
    out += sequence;
  }
}

// True for the ASCII characters that stand for themselves in a string.
bool plain_ascii(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// The length of the run of plain ASCII characters that `text` starts with.
std::size_t plain_run(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && plain_ascii(text[n])) ++n;
  return n;
}

// Grown one part at a time, `out` would double its room on the way through
// a long text: up to twice the text at the end, and three times while it
// moves to a larger block. Room for the text, its quotes and the short rest
// of a record is made once instead; the room still at least doubles, so that
// a long list of long texts is not moved once per text.
void make_room_for_long_text(std::string& out, std::size_t text_size) {
  constexpr std::size_t long_text = 64 * 1024;
  constexpr std::size_t room_after_text = 4096;
  if (text_size < long_text) return;
  const std::size_t wanted = out.size() + text_size + room_after_text;
  if (wanted > out.capacity()) out.reserve(std::max(wanted, 2 * out.capacity()));
}

}  // namespace

void escape_json_text(std::string& out, std::string_view text) {
  make_room_for_long_text(out, text.size());
  out += '"';
  while (!text.empty()) {
    // Most text needs no escape: copy such runs whole.
    if (std::size_t run = plain_run(text); run > 0) {
      out.append(text.substr(0, run));
      text.remove_prefix(run);
      continue;
    }
    const std::size_t length = text::utf8_sequence_length(text);
    if (length == 0) {
      out += "\\ufffd";  // one for each byte that is not part of UTF-8
      text.remove_prefix(1);
    } else if (length == 1) {
      append_escaped_ascii(out, text.front());
      text.remove_prefix(1);
    } else {
      append_multibyte(out, text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  out += '"';
}

void json_writer::begin_object() {
  before_value();
  out_ += '{';
  open_.push_back(false);
}

void json_writer::end_object() {
  const bool had_members = open_.back();
  open_.pop_back();
  if (had_members) newline_and_indent();
  out_ += '}';
}

void json_writer::begin_array() {
  before_value();
  out_ += '[';
  open_.push_back(false);
}

void json_writer::end_array() {
  const bool had_elements = open_.back();
  open_.pop_back();
  if (had_elements) newline_and_indent();
  out_ += ']';
}

void json_writer::key(std::string_view name) {
  before_value();
  escape_json_text(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void json_writer::value(std::int64_t number) {
  before_value();
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out_.append(digits, result.ptr);
}

void json_writer::value(std::string_view text) {
  before_value();
  escape_json_text(out_, text);
}

void json_writer::null() {
  before_value();
  out_ += "null";
}

void json_writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;  // the outermost value
  if (open_.back()) out_ += ',';
  open_.back() = true;
  newline_and_indent();
}

void json_writer::newline_and_indent() {
  out_ += '\n';
  out_.append(open_.size() * indent_width, ' ');
}

void write_json_fields(json_writer& out, const json_field* fields, std::size_t count) {
  out.begin_object();
  for (std::size_t i = 0; i < count; ++i) {
    out.key(fields[i].key);
    std::visit(
        [&out](const auto& place) {
          if constexpr (std::is_same_v<std::decay_t<decltype(place)>, json_list>) {
            place.write(out, place.items);
          } else {
            out.value(*place);
          }
        },
        fields[i].place);
  }
  out.end_object();
}

}  // namespace frame
