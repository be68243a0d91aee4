// Password checking for login, and hashing for whoever fills the users
// table. A stored password is either a crypt(3) hash string (yescrypt,
// bcrypt, scrypt, gost-yescrypt, SHA-512 or SHA-256 crypt), which is
// verified by hashing the submitted password with the stored setting, or,
// for tables filled before hashes were used, the plain text, compared with
// the submitted one in constant time. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace app {

// True when `stored` is a hash string of a method this service verifies.
bool is_password_hash(std::string_view stored);

// True when `submitted` is the password that `stored` holds. Takes the same
// time whatever the position of the first difference, and whether the
// lengths differ.
bool password_matches(std::string_view stored, std::string_view submitted);

// A fresh yescrypt hash string of `password`, with a random salt, or an
// empty string and `error` set when none can be made.
std::string hash_password(std::string_view password, std::string& error);

}  // namespace app
