/*
 * Reads the password once, or twice on a terminal, and stops at the first failure; the empty check
 * precedes the second prompt, so an empty entry is not asked for again.
 */
#include "tools/admin/new_password.h"

#include "tools/password_input.h"

namespace admin {

text::status read_new_password(std::string& password) {
  if (!tools::read_password("Password: ", password)) {
    return text::status::failure("no password on standard input");
  }
  if (password.empty()) return text::status::failure("an empty password is refused");
  if (tools::input_is_terminal()) {
    std::string again;
    bool retyped = tools::read_password("Again: ", again);
    if (!retyped || again != password) {
      return text::status::failure("the two passwords differ; nothing changed");
    }
  }
  return {};
}

}  // namespace admin
