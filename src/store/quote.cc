#include "store/quote.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace store {
namespace {

// The length of the UTF-8 sequence that `lead` starts; 0 for a byte that
// starts none.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xc2) return 0;  // continuation byte, or an overlong lead
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  if (lead < 0xf5) return 4;
  return 0;
}

// Decodes one UTF-8 character at the front of `bytes`; 0 when it is not
// valid UTF-8 (bad lead or continuation byte, overlong, surrogate, too big).
std::size_t decode_utf8(std::string_view bytes, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  std::size_t length = utf8_length(lead);
  if (length == 0 || bytes.size() < length) return 0;
  if (length == 1) {
    out = lead;
    return 1;
  }
  char32_t c = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3f);
  }
  constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  out = c;
  return length;
}

bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0xa0)) return false;  // controls and no-break space
  if (c == 0xad || c == 0x1680 || c == 0x180e || c == 0x061c || c == 0xfeff) return false;
  if (c >= 0x0600 && c <= 0x0605) return false;
  if (c >= 0x2000 && c <= 0x200f) return false;  // spaces and format marks
  if (c >= 0x2028 && c <= 0x202f) return false;  // separators, embedding controls
  if (c >= 0x205f && c <= 0x206f) return false;
  if (c >= 0xe000 && c <= 0xf8ff) return false;  // private use
  if (c >= 0xfff9 && c <= 0xfffb) return false;
  if ((c & 0xfffe) == 0xfffe) return false;  // non-characters
  if (c >= 0xf0000) return false;            // private use planes
  return true;
}

void append_hex(std::string& out, const char* prefix, int digits, std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

constexpr std::pair<char32_t, const char*> named_escapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"},
    {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}, {'\v', "\\v"},
};

const char* named_escape(char32_t c) {
  for (auto [character, escape] : named_escapes) {
    if (character == c) return escape;
  }
  return nullptr;
}

}  // namespace

std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    char32_t c = 0;
    std::size_t length = decode_utf8(bytes, c);
    if (length == 0) {
      append_hex(out, "\\x", 2, static_cast<unsigned char>(bytes[0]));
      bytes.remove_prefix(1);
      continue;
    }
    if (const char* escape = named_escape(c)) {
      out += escape;
    } else if (c < 0x20 || c == 0x7f) {
      append_hex(out, "\\x", 2, c);
    } else if (!printable(c)) {
      append_hex(out, c > 0xffff ? "\\U" : "\\u", c > 0xffff ? 8 : 4, c);
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out + "\"";
}

}  // namespace store
