#include "tools/admin/user_text.h"

#include <string>

#include "text/quote.h"

namespace admin {
namespace {

// Whether text::quoted shows `value` as it is, escaping only the quotes and
// backslashes that any value may hold: then every character is printable.
bool printable(std::string_view value) {
  std::string as_is = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') as_is += '\\';
    as_is += c;
  }
  return text::quoted(value) == as_is + "\"";
}

text::status check_text(std::string_view what, std::string_view value) {
  if (value.empty()) return text::status::failure(std::string(what) + " cannot be empty");
  if (value.front() == ' ' || value.back() == ' ') {
    return text::status::failure(std::string(what) +
                                 " cannot begin or end with a space: " + text::quoted(value));
  }
  if (!printable(value)) {
    return text::status::failure(std::string(what) +
                                 " may hold printable characters only: " + text::quoted(value));
  }
  return {};
}

}  // namespace

text::status check_user_name(std::string_view name) { return check_text("a user name", name); }

text::status check_role(std::string_view role) { return check_text("a role", role); }

std::string as_listed(std::string_view value) {
  return check_text("a value", value).ok() ? std::string(value) : text::quoted(value);
}

}  // namespace admin
