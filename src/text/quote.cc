/*
 * Turns any bytes into a double-quoted text by decoding one UTF-8 sequence at a time with
 * utf8proc. A sequence that decodes is copied, gets a backslash or becomes an escape of its code
 * point; a byte that does not decode is written in hex by itself.
 */
#include "text/quote.h"

#include <cstdio>

#include <utf8proc.h>

namespace text {
namespace {

// The space, and the letters, marks, numbers, punctuation and symbols.
bool printable(utf8proc_int32_t cp) {
  // The space is a separator by category, and separators fall to the default below, so it is let
  // through first.
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// The escape of a character that is not printed as it is.
void append_escape(std::string& out, utf8proc_int32_t cp) {
  // The longest escape, \U with eight digits, takes 11 bytes with its NUL.
  char text[16];
  switch (cp) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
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
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (cp < 0x80) {
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(text, sizeof text, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += text;
}

}  // namespace

std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    utf8proc_int32_t cp = 0;
    auto rest = static_cast<utf8proc_ssize_t>(bytes.size() - i);
    utf8proc_ssize_t n = utf8proc_iterate(data + i, rest, &cp);
    // A malformed sequence has a negative length. Only one byte is skipped, so good text right
    // after it survives: e2 82 41 gives \xe2\x82A.
    if (n <= 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", data[i]);
      out += hex;
      ++i;
      continue;
    }
    // Both are punctuation and so count as printable: tested after printable(), they would go out
    // without their backslash.
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (printable(cp)) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
    } else {
      append_escape(out, cp);
    }
    i += static_cast<std::size_t>(n);
  }
  out += '"';
  return out;
}

}  // namespace text
