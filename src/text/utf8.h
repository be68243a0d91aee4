// Telling well-formed UTF-8 from stray bytes, so that every layer that
// replaces or escapes invalid bytes (the JSON renderer and decoder, the
// template escaper) treats exactly the same bytes as invalid.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace text {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts `text`,
// or 0 when its first byte begins none: a continuation byte out of place, a
// sequence cut short, an overlong form, an encoded surrogate (U+D800 to
// U+DFFF) or a code point above U+10FFFF. Such a byte is invalid on its own:
// a scan replaces it and goes on at the very next byte, so a sequence cut
// short costs one replacement per byte it has.
inline std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The second byte's range is narrower after some leads: that is what rules
  // out overlong forms, surrogates and code points above U+10FFFF.
  std::size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) second_min = 0xa0;
    if (lead == 0xed) second_max = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) second_min = 0x90;
    if (lead == 0xf4) second_max = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < second_min || byte(1) > second_max) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
  }
  return length;
}

// `text` with every byte that is not part of well-formed UTF-8 (see above)
// replaced by U+FFFD.
inline std::string with_invalid_utf8_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      text.remove_prefix(1);
    } else {
      out += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return out;
}

// The length of the longest start of `text` that is well-formed UTF-8.
inline std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t valid = 0;
  while (valid < text.size()) {
    const std::size_t length = utf8_sequence_length(text.substr(valid));
    if (length == 0) break;
    valid += length;
  }
  return valid;
}

// As above, taking the text over: a text that is well-formed already is
// handed back as it is, without a copy.
inline std::string with_invalid_utf8_replaced(std::string&& text) {
  if (valid_utf8_prefix(text) == text.size()) return std::move(text);
  return with_invalid_utf8_replaced(std::string_view(text));
}

}  // namespace text
