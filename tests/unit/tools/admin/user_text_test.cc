// The names and roles tally-admin writes, and how its listing shows those it
// did not write.
#include "tools/admin/user_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace admin {
namespace {

// An accepted name must also be listed unchanged, so quotes and backslashes inside it are not
// escaped.
TEST(check_user_name, AcceptsPrintableTextWithoutSpacesAtItsEnds) {
  for (std::string_view name :
       {"kim", "Kim Lee", "o'neil", R"(say "hi")", "back\\slash", "Zo\xc3\xab", "\xe6\x9c\xa8"}) {
    EXPECT_TRUE(check_user_name(name).ok()) << name;
    EXPECT_EQ(as_listed(name), name);
  }
}

TEST(check_user_name, RefusesWithTheRuleBroken) {
  struct {
    std::string_view name;
    std::string_view text;
  } cases[] = {
      {"", "a user name cannot be empty"},
      {" kim", R"(a user name cannot begin or end with a space: " kim")"},
      {"kim ", R"(a user name cannot begin or end with a space: "kim ")"},
      {"ki\tm", R"(a user name may hold printable characters only: "ki\tm")"},
      {"kim\n", R"(a user name may hold printable characters only: "kim\n")"},
      {"k\xffim", R"(a user name may hold printable characters only: "k\xffim")"},
      {"k\xe2\x80\x8bim", R"(a user name may hold printable characters only: "k\u200bim")"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_user_name(c.name).text(), c.text);
  EXPECT_EQ(check_role("").text(), "a role cannot be empty");
  EXPECT_EQ(check_role("ad\x7fmin").text(),
            R"(a role may hold printable characters only: "ad\x7fmin")");
}

// An empty name is listed as a pair of quotes, so that it stays visible.
TEST(as_listed, QuotesWhatTheRulesRefuse) {
  EXPECT_EQ(as_listed(""), R"("")");
  EXPECT_EQ(as_listed("kim "), R"("kim ")");
  EXPECT_EQ(as_listed("two\nlines"), R"("two\nlines")");
}

}  // namespace
}  // namespace admin
