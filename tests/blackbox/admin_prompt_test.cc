// A password typed at a terminal, for tally-admin and tally-passwd, which
// share the reading: the prompts go to the terminal, the typing is never
// echoed, tally-admin asks twice and refuses two that differ, and an
// interrupt while typing leaves the terminal echoing again.
#include <csignal>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "tool_run.h"

#ifndef TALLY_PASSWD
#error "TALLY_PASSWD must name the built password hashing tool"
#endif

namespace tally::blackbox {
namespace {

struct step {
  std::string await;  // what the terminal shows first
  std::string keys;   // then typed
};

struct conversation_case {
  const char* name;
  const char* binary;
  std::vector<std::string> args;
  std::vector<step> steps;
  std::string ending;
  std::string shown;  // the terminal shows this, after the steps' prompts
  bool user_added;
};

const conversation_case conversation_cases[] = {
    {"admin_typed_twice",
     TALLY_ADMIN,
     {"users", "add", "kim", "player"},
     {{"Password: ", "Kim-Pass-1\n"}, {"Again: ", "Kim-Pass-1\n"}},
     "exited with status 0",
     "added \"kim\" as \"player\"",
     true},
    {"admin_retyped_otherwise",
     TALLY_ADMIN,
     {"users", "add", "kim", "player"},
     {{"Password: ", "Kim-Pass-1\n"}, {"Again: ", "Kim-Pass-2\n"}},
     "exited with status 1",
     "tally-admin: the two passwords differ; nothing changed",
     false},
    {"admin_interrupted",
     TALLY_ADMIN,
     {"users", "add", "kim", "player"},
     {{"Password: ", "Kim-Pa\x03"}},  // the terminal's interrupt character
     "killed by signal " + std::to_string(SIGINT),
     "",
     false},
    {"passwd_typed_once",
     TALLY_PASSWD,
     {},
     {{"Password: ", "Kim-Pass-1\n"}},
     "exited with status 0",
     "$y$",
     false},
};

void PrintTo(const conversation_case& c, std::ostream* out) { *out << c.name; }

class typed_password : public ::testing::TestWithParam<conversation_case> {};

TEST_P(typed_password, is_never_echoed) {
  const conversation_case& c = GetParam();
  auto dir = prepared_workdir(fixture_sql(shipped_schema().sqlite));
  ASSERT_TRUE(dir.ok()) << dir.error();

  auto session = terminal_session::start(c.binary, c.args, dir->path());
  ASSERT_TRUE(session.ok()) << session.error();
  for (const step& s : c.steps) {
    auto shown = session->await(s.await);
    ASSERT_TRUE(shown.ok()) << shown.error();
    ASSERT_TRUE(session->type(s.keys).ok());
  }
  auto run = session->finish();
  ASSERT_TRUE(run.ok()) << run.error();

  EXPECT_EQ(run->ending, c.ending) << run->stdout_text;
  EXPECT_NE(run->stdout_text.find(c.shown), std::string::npos) << run->stdout_text;
  EXPECT_EQ(run->stdout_text.find("Kim-Pa"), std::string::npos) << run->stdout_text;
  EXPECT_TRUE(session->echoes());
  auto kim = query_rows(database_file(dir->path()), "SELECT count(*) FROM users");
  ASSERT_TRUE(kim.ok()) << kim.error();
  EXPECT_EQ(kim.value(), (rows{{c.user_added ? "1" : "0"}}));
}

INSTANTIATE_TEST_SUITE_P(cases, typed_password, ::testing::ValuesIn(conversation_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
