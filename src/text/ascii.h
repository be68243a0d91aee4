// ASCII letter case, for the names that protocols and formats compare
// without regard to case (header names, media types, declared column types,
// HTML tag names). Bytes outside A-Z and a-z are never changed, so UTF-8
// passes through untouched. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace text {

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with every ASCII capital made small.
inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// True when `a` and `b` differ at most in the case of ASCII letters.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// `message` with its first letter small: the form in which system error
// texts ("No such file or directory") appear inside the service's messages.
inline std::string with_small_first_letter(std::string message) {
  if (!message.empty()) message[0] = ascii_lower(message[0]);
  return message;
}

}  // namespace text
