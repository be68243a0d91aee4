/*
 * Maps file names to content types through a table built from a mime.types text and a fixed list.
 * The text goes in first and the fixed list over it, so the order of insertion alone decides which
 * type an extension keeps. Each entry is stored under its own spelling and under its lower-cased
 * form, and a lookup tries them in that order. The process-wide table is const once built, so
 * threads read it without a lock.
 */
#include "frame/files/mime_types.h"

#include <array>
#include <fstream>
#include <sstream>
#include <utility>

#include "text/ascii.h"

namespace frame {
namespace {

// The count is part of the type and must follow the rows: too many rows fail to compile, while
// missing ones become empty pairs that would be added under an empty extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> built_in_types = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
}};

constexpr const char* host_mime_types_path = "/etc/mime.types";

bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// Splits at the first slash, and neither '/' nor ';' is a token character, so "a/b/c" and
// "text/html;charset=x" both fail. A type that passes thus has no parameters, and
// with_text_charset() can append one without looking for an earlier charset.
bool is_media_type(std::string_view type) {
  std::size_t slash = type.find('/');
  return slash != std::string_view::npos && is_token(type.substr(0, slash)) &&
         is_token(type.substr(slash + 1));
}

// A text type names its charset; the front end's files are UTF-8.
std::string with_text_charset(std::string_view type) {
  std::string full(type);
  if (text::ascii_lowered(type).starts_with("text/")) full += "; charset=utf-8";
  return full;
}

// A failed open leaves `in` false, so a missing file gives the same empty string as an empty file.
std::string read_whole_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

}  // namespace

void mime_table::add(std::string_view extension, std::string_view type) {
  exact_.insert_or_assign(std::string(extension), std::string(type));
  lower_.insert_or_assign(text::ascii_lowered(extension), std::string(type));
}

void mime_table::add_mime_types_text(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string type;
    if (!(fields >> type) || type.starts_with('#') || !is_media_type(type)) continue;
    std::string full_type = with_text_charset(type);
    // For "text/plain txt log # notes" this adds ".txt" and ".log" and stops at the "#".
    std::string extension;
    while (fields >> extension && !extension.starts_with('#')) add("." + extension, full_type);
  }
}

// The view points into the table's own string, so replacing that entry with add() can invalidate
// it.
std::string_view mime_table::find(std::string_view extension) const {
  if (extension.empty()) return {};
  if (auto it = exact_.find(extension); it != exact_.end()) return it->second;
  if (auto it = lower_.find(text::ascii_lowered(extension)); it != lower_.end()) return it->second;
  return {};
}

mime_table make_mime_table(std::string_view host_mime_types) {
  mime_table table;
  table.add_mime_types_text(host_mime_types);
  for (const auto& [extension, type] : built_in_types) table.add(extension, type);
  return table;
}

const mime_table& host_mime_table() {
  // A function-local static is built once, and other threads wait for it.
  static const mime_table table = make_mime_table(read_whole_file(host_mime_types_path));
  return table;
}

// A dot before the last slash belongs to a directory: "a.d/readme" has no extension. A name ending
// in a dot gives ".".
std::string_view file_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  std::size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return {};
  return name.substr(dot);
}

std::string_view content_type_by_extension(std::string_view name) {
  return host_mime_table().find(file_extension(name));
}

}  // namespace frame
