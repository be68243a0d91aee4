// What tally-admin accepts as a user's name or role. The service compares a
// name byte for byte at login and hands the role to the front end as it is
// stored, so a stray space, a control character or a byte that is not
// UTF-8 would make an account nobody can sign in to, or one the listing
// cannot show on one line. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "text/status.h"

namespace admin {

// Succeeds for a name that is not empty, neither begins nor ends with a
// space, and holds only printable UTF-8 (the space, letters, marks, numbers,
// punctuation and symbols, as text::quoted sees them); otherwise the
// failure says which rule it breaks, e.g. `a user name cannot be empty`.
text::status check_user_name(std::string_view name);

// The same rules for a role, with "role" in the failure texts.
text::status check_role(std::string_view role);

// `value` as a listing shows it: as it is when it passes the rules above,
// else as text::quoted has it, so that whatever an older table holds takes
// one line and shows every byte (an empty value as "").
std::string as_listed(std::string_view value);

}  // namespace admin
