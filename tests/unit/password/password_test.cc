// Checking a submitted password against every form a stored one can take.
#include "password/password.h"

#include <gtest/gtest.h>

#include <crypt.h>

#include <cstdint>
#include <memory>
#include <string>

namespace password {
namespace {

// Stored forms are made with libxcrypt directly and handed to password_matches through one small
// wrapper, so the checker is judged against hashes it did not make. Tables pair a stored text with
// submissions and the answer due. A further test reads the running hash count around each check to
// fix its cost, and the last one feeds hash_password's own output back to the checker.
constexpr const char* password = "correct horse";

// A hash string of `password` made by crypt(3) with `prefix`'s method.
std::string crypt_hash(const char* prefix) {
  // Null random bytes make libxcrypt draw the salt from the system, and a count of 0 takes the
  // method's default cost, so two calls with one prefix give different hashes.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting), nullptr) << prefix;
  // crypt_data runs to tens of kilobytes, so it lives on the heap; make_unique also zeroes it,
  // which crypt_rn expects before first use.
  auto work = std::make_unique<crypt_data>();
  const char* hashed = crypt_rn(password, setting, work.get(), sizeof *work);
  EXPECT_NE(hashed, nullptr) << prefix;
  // The result points into the work area, which is freed on return, so it is copied out; a null
  // cannot start a std::string and becomes an empty one.
  return hashed ? hashed : "";
}

bool matches(const std::string& stored, const std::string& submitted) {
  return password_matches(stored, submitted, "client");
}

// Each stored form, by the three submissions that matter: the right
// password, the stored text itself, and nothing.
TEST(password_test, EachStoredFormMatchesWhatItShould) {
  // One hash serves the yescrypt row and the two marked rows, so those two hold a valid hash and
  // fail because of the mark alone.
  const std::string yescrypt = crypt_hash("$y$");
  struct {
    const char* form;
    std::string stored;
    bool right, itself, empty;
  } cases[] = {
      {"yescrypt", yescrypt, true, false, false},
      {"bcrypt", crypt_hash("$2b$"), true, false, false},
      {"sha512-crypt", crypt_hash("$6$"), true, false, false},
      {"sha256-crypt", crypt_hash("$5$"), true, false, false},
      {"md5-crypt", crypt_hash("$1$"), true, false, false},
      {"malformed yescrypt", "$y$broken", false, false, false},
      {"unknown method", "$zz$abc$def", false, false, false},
      {"locked *", "*", false, false, false},
      {"locked !", "!", false, false, false},
      {"locked !!", "!!", false, false, false},
      {"! before a hash", "!" + yescrypt, false, false, false},
      {"* before a hash", "*" + yescrypt, false, false, false},
      {"plain text", password, true, true, false},
      {"empty", "", false, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.stored, password), c.right) << c.form << ": the right password";
    EXPECT_EQ(matches(c.stored, c.stored), c.itself) << c.form << ": the stored text";
    EXPECT_EQ(matches(c.stored, ""), c.empty) << c.form << ": empty";
  }
}

TEST(password_test, PlainTextMatchesOnlyTheSameBytes) {
  struct {
    const char* stored;
    // A std::string can carry a NUL: the seven-byte row is secret plus a zero byte, which a
    // C-string comparison would take as equal.
    std::string submitted;
    bool match;
  } cases[] = {
      {"secret", "Secret", false},
      {"secret", "secret ", false},
      {"secret", "secre", false},
      {"secret", "secrets", false},
      {"", "x", false},
      {"secret", std::string("secret\0", 7), false},
      {"!secret", "!secret", true},  // a mark before plain text locks nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.stored, c.submitted), c.match) << c.stored << " / " << c.submitted;
  }
}

TEST(password_test, HashesRefuseNearMissesAndNulBytes) {
  for (const char* prefix : {"$y$", "$gy$", "$7$", "$2b$", "$6$"}) {
    std::string stored = crypt_hash(prefix);
    EXPECT_FALSE(matches(stored, "correct horsE")) << prefix;
    // Cut at the NUL, this would be the right password of 13 bytes; the length 15 keeps the NUL
    // and the x.
    EXPECT_FALSE(matches(stored, std::string("correct horse\0x", 15))) << prefix;
  }
}

// A failed check costs exactly one hash whatever is submitted: a password
// too long for libxcrypt, which refuses it without any work, included. A
// name that no row holds costs the same through spend_password_check.
TEST(password_test, EveryFailedCheckCostsOneHash) {
  const std::string yescrypt = crypt_hash("$y$");
  const std::string stored_forms[] = {yescrypt, crypt_hash("$6$"), "$zz$abc$def", "!" + yescrypt,
                                      "*", password};
  // The lengths sit around hash_password's limit of 511 bytes, and the last two put a NUL at the
  // end and near the start of an overlong text.
  const std::string submissions[] = {
      "wrong",
      "",
      std::string(511, 'a'),
      std::string(512, 'a'),
      std::string(600, 'a'),
      std::string(1 << 20, 'a'),
      std::string(600, 'a') + '\0',
      std::string("a\0", 2) + std::string(600, 'a'),
  };
  for (const std::string& stored : stored_forms) {
    for (const std::string& submitted : submissions) {
      // The count is a running total, so the check's own cost is the difference.
      std::uint64_t before = hashes_computed();
      EXPECT_FALSE(matches(stored, submitted));
      EXPECT_EQ(hashes_computed() - before, 1u)
          << stored << " / " << submitted.size() << " bytes";
    }
  }
  for (const std::string& submitted : submissions) {
    std::uint64_t before = hashes_computed();
    spend_password_check(submitted, "client");
    EXPECT_EQ(hashes_computed() - before, 1u) << "no row / " << submitted.size() << " bytes";
  }
}

TEST(password_test, MadeHashesAreYescryptAndSalted) {
  std::string first, second;
  ASSERT_TRUE(hash_password("tally", first).ok());
  ASSERT_TRUE(hash_password("tally", second).ok());
  ASSERT_TRUE(first.starts_with("$y$")) << first;
  EXPECT_NE(first, second);
  EXPECT_TRUE(matches(first, "tally"));
  EXPECT_TRUE(matches(second, "tally"));
  // Starts with a known text, so that a refusal which wrote to its output would show.
  std::string unchanged = "before";
  text::status refused = hash_password(std::string("a\0b", 3), unchanged);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.text(), "a password cannot hold a NUL byte");
  refused = hash_password(std::string(512, 'a'), unchanged);
  EXPECT_EQ(refused.text(), "a password can be at most 511 bytes long");
  EXPECT_EQ(unchanged, "before");
  EXPECT_TRUE(hash_password(std::string(511, 'a'), unchanged).ok());
}

}  // namespace
}  // namespace password
