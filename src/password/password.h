// Password checking for login, and hashing for whoever fills the users
// table. A stored password takes one of three forms:
// - a crypt(3) hash string, starting with "$": verified by hashing the
//   submitted password with the stored setting, for every method libxcrypt
//   supports; a "$" value that libxcrypt cannot verify matches nothing;
// - a locked account, as shadow(5) marks one: exactly "*", "!" or "!!", or
//   "!" or "*" in front of a hash string; it matches nothing;
// - anything else is the plain text, for tables filled before hashes were
//   used, compared with the submitted one in constant time.
//
// Every check that fails costs the time of one hash of the method and cost
// tally-passwd uses, so that a stopwatch cannot tell a wrong password from
// a locked or plain-text row, nor, with spend_password_check, from a name
// that no row holds; nor a password too long for libxcrypt (512 bytes or
// more), which matches nothing and costs one hash as well, so that a flood
// of failed logins runs at the rate of hashes whatever it sends. Hashes are computed as many at once as the process
// has processors, in turns shared fairly between clients (fair_turns.h).
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/status.h"

namespace password {

// True when `submitted` is the password that `stored` holds. `client` names
// who asks (the request's client address), for the fair share of hashing.
// Takes the same time whatever the position of the first difference, and
// whether the lengths differ.
bool password_matches(std::string_view stored, std::string_view submitted, std::string_view client);

// Spends what a failed check of `submitted` costs, for a login that has no
// stored password to check it against.
void spend_password_check(std::string_view submitted, std::string_view client);

// The number of hashes this process has computed so far (checks, decoys
// and new hashes), for telling what a check cost.
std::uint64_t hashes_computed();

// Sets `hash` to a fresh yescrypt hash string of `password`, with a random
// salt; fails, leaving `hash` as it was, when none can be made or the
// password holds a NUL byte or is longer than libxcrypt hashes (511 bytes).
text::status hash_password(std::string_view password, std::string& hash);

}  // namespace password
