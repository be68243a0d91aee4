// Checking a submitted password against plain and hashed stored ones.
#include "app/password.h"

#include <gtest/gtest.h>

#include <crypt.h>

#include <string>

namespace app {
namespace {

// A hash string of `password` made by crypt(3) with `prefix`'s method.
std::string crypt_hash(const char* prefix, const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random source with length 0 lets the library draw its own salt, and count 0 picks the
  // method's default cost, so two calls with one prefix give different settings.
  EXPECT_NE(crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting), nullptr) << prefix;
  // The braces zero the work area, which crypt_rn needs before its first use.
  crypt_data work{};
  const char* hashed = crypt_rn(password.c_str(), setting, &work, sizeof work);
  EXPECT_NE(hashed, nullptr);
  // The hash lies inside `work`, so it is copied into the returned string before `work` goes out
  // of scope.
  return hashed ? hashed : "";
}

TEST(password_test, PlainTextMatchesOnlyTheSameBytes) {
  // The last case holds seven bytes, the NUL included. A comparison that stopped at the NUL would
  // see "secret" twice and wrongly match.
  struct { const char* stored; std::string submitted; bool match; } cases[] = {
      {"secret", "secret", true},
      {"", "", true},
      {"secret", "Secret", false},
      {"secret", "secret ", false},
      {"secret", "secre", false},
      {"secret", "secrets", false},
      {"secret", "", false},
      {"", "x", false},
      {"secret", std::string("secret\0", 7), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(password_matches(c.stored, c.submitted), c.match) << c.stored << " / " << c.submitted;
  }
}

TEST(password_test, HashesOfEveryMethodVerify) {
  for (const char* prefix : {"$y$", "$gy$", "$7$", "$2b$", "$6$", "$5$"}) {
    std::string stored = crypt_hash(prefix, "correct horse");
    // Text not taken for a hash is compared plainly, so this must hold before the checks below say
    // anything about hashing.
    ASSERT_TRUE(is_password_hash(stored)) << stored;
    EXPECT_TRUE(password_matches(stored, "correct horse")) << prefix;
    EXPECT_FALSE(password_matches(stored, "correct horsE")) << prefix;
    EXPECT_FALSE(password_matches(stored, "")) << prefix;
    // Equal strings would match in a plain comparison, so this shows that a stored hash is
    // verified by hashing what was submitted.
    EXPECT_FALSE(password_matches(stored, stored)) << "the hash itself is no password";
  }
}

TEST(password_test, MadeHashesAreYescryptAndSalted) {
  std::string error;
  std::string first = hash_password("tally", error);
  std::string second = hash_password("tally", error);
  ASSERT_TRUE(first.starts_with("$y$")) << first << error;
  // Equal passwords give different strings because of the salt. Each string carries its own, so
  // both still verify.
  EXPECT_NE(first, second);
  EXPECT_TRUE(password_matches(first, "tally"));
  EXPECT_TRUE(password_matches(second, "tally"));
  // crypt(3) reads a C string and would hash only the "a" before the NUL, so such a password is
  // refused with an empty result and an error text.
  EXPECT_TRUE(hash_password(std::string("a\0b", 3), error).empty());
  EXPECT_FALSE(error.empty());
}

TEST(password_test, TextThatOnlyLooksLikeAHashIsComparedPlainly) {
  EXPECT_FALSE(is_password_hash("$1$abc$def"));  // MD5 crypt is not accepted as a hash
  EXPECT_TRUE(password_matches("$1$abc$def", "$1$abc$def"));
  EXPECT_FALSE(password_matches("$y$broken", "anything"));
}

}  // namespace
}  // namespace app
