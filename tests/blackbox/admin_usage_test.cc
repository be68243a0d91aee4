// tally-admin --help: the synopsis of every command on standard output, and
// status 0 (a wrong command line gets it on standard error with status 2,
// see admin_refusals_test.cc).
#include <string>
#include <string_view>

#include "service_fixture.h"
#include "tool_run.h"

namespace tally::blackbox {
namespace {

TEST(admin_usage, help_names_every_command_on_standard_output) {
  auto run = run_tool(TALLY_ADMIN, {"--help"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->ending;
  EXPECT_EQ(run->stderr_text, "");
  EXPECT_TRUE(run->stdout_text.starts_with("usage: tally-admin [--database PATH] COMMAND\n"));
  for (const char* synopsis : {"users list", "users add NAME ROLE", "users set-password NAME",
                               "users set-role NAME ROLE", "users remove NAME", "backup [--replace] FILE",
                               "export [--format csv|json] activities|history", "check"}) {
    std::string line = "\n  " + std::string(synopsis);
    std::size_t at = run->stdout_text.find(line);
    ASSERT_NE(at, std::string::npos) << synopsis;
    EXPECT_TRUE(std::string_view(" \n").find(run->stdout_text[at + line.size()]) !=
                std::string_view::npos)
        << synopsis;
  }
}

}  // namespace
}  // namespace tally::blackbox
