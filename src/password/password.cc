#include "password/password.h"

#include <crypt.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "password/fair_turns.h"

namespace password {
namespace {

// The method and cost of every hash tally makes: yescrypt at libxcrypt's
// default cost.
constexpr const char* made_hash_method = "$y$";

enum class stored_form { hash, locked, plain };

bool is_lock_mark(char c) { return c == '!' || c == '*'; }

// What the stored value is, by the rules in password.h.
stored_form form_of(std::string_view stored) {
  if (stored.starts_with('$')) return stored_form::hash;
  if (stored.empty() || !is_lock_mark(stored.front())) return stored_form::plain;
  std::string_view rest = stored;
  while (!rest.empty() && is_lock_mark(rest.front())) rest.remove_prefix(1);
  bool bare_mark = stored == "*" || stored == "!" || stored == "!!";
  return bare_mark || rest.starts_with('$') ? stored_form::locked : stored_form::plain;
}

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

// The processors this process may run on: hashing is CPU-bound, so more
// hashes at once than that gain nothing and each holds its working memory
// (16 MiB for yescrypt) meanwhile.
std::size_t processors() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<std::size_t>(CPU_COUNT(&allowed));
  }
  return std::thread::hardware_concurrency();
}

fair_turns& hashing_turns() {
  static fair_turns turns(processors());
  return turns;
}

std::atomic<std::uint64_t> hashes_so_far{0};

// crypt(3) of `phrase` with `setting`, in `client`'s turn; null when it
// cannot be computed. Both are read as C strings, so neither may hold NUL.
const char* hash_in_turn(const std::string& phrase, const std::string& setting,
                         std::string_view client, crypt_data& work) {
  auto turn = hashing_turns().take(client);
  const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), &work, sizeof work);
  // crypt_rn reports a failure as null; other crypt calls as a text that
  // starts with "*", which no hash string does.
  if (hashed == nullptr || hashed[0] == '*') return nullptr;
  hashes_so_far.fetch_add(1, std::memory_order_relaxed);
  return hashed;
}

// The longest phrase libxcrypt hashes: it refuses a longer one at once,
// without the work of a hash.
constexpr std::size_t longest_phrase = CRYPT_MAX_PASSPHRASE_SIZE - 1;

// What a decoy hash is computed from: `submitted` as far as a C string and
// libxcrypt take it. The result is thrown away, so what is cut off changes
// nothing but the cost, which is then that of any other failed check.
std::string decoy_phrase(std::string_view submitted) {
  std::string_view phrase = submitted.substr(0, submitted.find('\0'));
  return std::string(phrase.substr(0, longest_phrase));
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A fresh setting (method, cost and random salt) for made_hash_method, or
// an empty string when none can be made.
std::string fresh_setting() {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(made_hash_method, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    return {};
  }
  return setting;
}

// One setting for the whole process, which failed checks hash with and
// throw the result away: its salt needs no secrecy.
const std::string& decoy_setting() {
  static const std::string setting = fresh_setting();
  return setting;
}

// Whether `stored`, a "$" value, is a hash of `submitted`, once libxcrypt
// has hashed it; nothing when it cannot (an unknown method, a malformed
// hash, a NUL byte in either).
std::optional<bool> hash_verdict(std::string_view stored, std::string_view submitted,
                                 std::string_view client) {
  std::string setting(stored);
  int method = crypt_checksalt(setting.c_str());
  bool verifiable = method != CRYPT_SALT_INVALID && method != CRYPT_SALT_METHOD_DISABLED;
  if (!verifiable || holds_nul(stored) || holds_nul(submitted)) return std::nullopt;
  auto work = std::make_unique<crypt_data>();
  const char* hashed = hash_in_turn(std::string(submitted), setting, client, *work);
  if (hashed == nullptr) return std::nullopt;  // a setting libxcrypt takes but cannot use
  return equal_in_constant_time(stored, hashed);
}

}  // namespace

bool password_matches(std::string_view stored, std::string_view submitted,
                      std::string_view client) {
  std::optional<bool> hashed;  // the verdict of a hash really computed
  switch (form_of(stored)) {
    case stored_form::hash:
      hashed = hash_verdict(stored, submitted, client);
      break;
    case stored_form::locked:
      break;
    case stored_form::plain:
      if (equal_in_constant_time(stored, submitted)) return true;
      break;
  }
  if (hashed) return *hashed;
  // A failure that cost no hash costs one now.
  spend_password_check(submitted, client);
  return false;
}

void spend_password_check(std::string_view submitted, std::string_view client) {
  auto work = std::make_unique<crypt_data>();
  hash_in_turn(decoy_phrase(submitted), decoy_setting(), client, *work);
}

std::uint64_t hashes_computed() { return hashes_so_far.load(std::memory_order_relaxed); }

text::status hash_password(std::string_view password, std::string& hash) {
  if (holds_nul(password)) return text::status::failure("a password cannot hold a NUL byte");
  if (password.size() > longest_phrase) {
    return text::status::failure("a password can be at most " + std::to_string(longest_phrase) +
                                 " bytes long");
  }
  std::string setting = fresh_setting();
  if (setting.empty())
    return text::status::failure(std::string("cannot make a salt: ") + std::strerror(errno));
  auto work = std::make_unique<crypt_data>();
  const char* hashed = hash_in_turn(std::string(password), setting, "", *work);
  if (hashed == nullptr) {
    return text::status::failure(std::string("cannot hash the password: ") + std::strerror(errno));
  }
  hash = hashed;
  return {};
}

}  // namespace password
