// The password for an account that tally-admin adds or changes, read as
// tools/password_input.h reads one. Not thread-safe (see there).
#pragma once

#include <string>

#include "text/status.h"

namespace admin {

// Reads the new password into `password`: on a terminal typed twice, after
// the prompts "Password: " and "Again: " on standard error, and refused when
// the two differ; otherwise one line of standard input. Refuses an empty
// password too, which would let anyone who knows the name sign in. The
// failure texts never hold what was typed.
text::status read_new_password(std::string& password);

}  // namespace admin
