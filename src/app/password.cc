#include "app/password.h"

#include <crypt.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <semaphore>

namespace app {
namespace {

constexpr std::array<std::string_view, 8> hash_prefixes = {"$y$",  "$2b$", "$2a$", "$2y$",
                                                           "$7$",  "$gy$", "$6$",  "$5$"};

// Compares every byte of the longer text, so that neither the length nor
// the place of the first difference shows in the time taken.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  std::size_t longest = a.size() > b.size() ? a.size() : b.size();
  std::size_t difference = a.size() ^ b.size();
  for (std::size_t i = 0; i < longest; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<std::size_t>(x ^ y);
  }
  return difference == 0;
}

// Hashing takes memory as well as time: yescrypt at its default cost works
// in 16 MiB. At most this many hashes are computed at once, so a burst of
// logins on many connections holds 32 MiB rather than 16 MiB for each of
// them; the others wait their turn. Logins under load are slower on a
// machine with many processors, memory stays bounded on every machine.
constexpr std::ptrdiff_t concurrent_hashes = 2;
std::counting_semaphore<concurrent_hashes> hashing_slots(concurrent_hashes);

// crypt_rn, in turn with the other hashing threads.
const char* hash_in_turn(const std::string& phrase, const char* setting, crypt_data& work) {
  hashing_slots.acquire();
  const char* hashed = crypt_rn(phrase.c_str(), setting, &work, sizeof work);
  hashing_slots.release();
  return hashed;
}

}  // namespace

bool is_password_hash(std::string_view stored) {
  for (std::string_view prefix : hash_prefixes) {
    if (stored.starts_with(prefix)) return true;
  }
  return false;
}

bool password_matches(std::string_view stored, std::string_view submitted) {
  if (!is_password_hash(stored)) return equal_in_constant_time(stored, submitted);
  // crypt(3) reads both as C strings: a NUL byte would cut either short.
  if (submitted.find('\0') != std::string_view::npos) return false;
  if (stored.find('\0') != std::string_view::npos) return false;
  auto work = std::make_unique<crypt_data>();
  std::string phrase(submitted);
  std::string setting(stored);
  const char* hashed = hash_in_turn(phrase, setting.c_str(), *work);
  // A failed hash starts with "*", which no stored hash does.
  if (hashed == nullptr || hashed[0] == '*') return false;
  return equal_in_constant_time(stored, hashed);
}

std::string hash_password(std::string_view password, std::string& error) {
  if (password.find('\0') != std::string_view::npos) {
    error = "a password cannot hold a NUL byte";
    return {};
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    error = std::string("cannot make a salt: ") + std::strerror(errno);
    return {};
  }
  auto work = std::make_unique<crypt_data>();
  std::string phrase(password);
  const char* hashed = hash_in_turn(phrase, setting, *work);
  if (hashed == nullptr || hashed[0] == '*') {
    error = std::string("cannot hash the password: ") + std::strerror(errno);
    return {};
  }
  return hashed;
}

}  // namespace app
