/*
 * Builds failure texts by appending strings: parse and execution failures share one file-and-line
 * layout, while the undefined and no-match texts carry just the prefix.
 */
#include "frame/page/template_message.h"

#include <cstdio>

namespace frame {
namespace {

constexpr std::string_view prefix = "template: ";

std::string located_error(std::string_view file, int line, std::string_view description) {
  std::string out(prefix);
  out += file;
  out += ':';
  out += std::to_string(line);
  out += ": ";
  out += description;
  return out;
}

}  // namespace

std::string quote_template_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xc3 would be negative,
        // compare below 0x20 and be escaped instead of copied.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          // Room for four characters and the terminating NUL: byte 0x1b gives \x1b.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out += '"';
}

std::string template_parse_error(std::string_view file, int line, std::string_view description) {
  return located_error(file, line, description);
}

std::string template_execution_error(std::string_view file, int line, std::string_view name,
                                     std::string_view description) {
  std::string located = "executing " + quote_template_text(name) + ": ";
  located += description;
  return located_error(file, line, located);
}

std::string template_undefined_error(std::string_view name) {
  return std::string(prefix) + quote_template_text(name) + " is undefined";
}

std::string template_no_match_error(std::string_view pattern) {
  std::string out(prefix);
  out += "pattern matches no files: `";
  out += pattern;
  return out += '`';
}

}  // namespace frame
