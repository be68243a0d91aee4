// The exact bytes of the debug messages on standard output, and their
// silence outside debug mode.
#include "frame/console/debug_messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "captured_output.h"
#include "frame/console/console.h"
#include "frame/console/run_mode.h"

namespace frame {
namespace {

// What `write` puts on standard output.
std::string stdout_of(const std::function<void()>& write) {
  return frame_test::output_of(STDOUT_FILENO, write);
}

// Selects `mode` for the life of the object, then debug mode again.
class mode_scope {
 public:
  // Changes process-wide state and saves nothing, so only one scope should be alive at a time.
  explicit mode_scope(run_mode mode) { set_run_mode(mode); }
  // Goes to debug rather than to the mode found at construction. That fits here because the
  // fixture fixes debug mode before each test body.
  ~mode_scope() { set_run_mode(run_mode::debug); }
};

// One row of the table both tests walk: debug mode must give exactly the expected bytes, the other
// modes must give none.
struct message_case {
  const char* name;
  std::function<void()> print;
  std::string expected;
};

// The table is built before any test runs, but its print functions run only inside the tests,
// after SetUp has set the tag and the variable name that the expected texts spell out. In the
// route lines the path column is 25 characters wide: "/login" is 6 characters and gets 19 blanks
// of padding plus the separating one, while "/caf\xc3\xa9" is 5 characters in 6 bytes and gets one
// blank more. "OPTIONS" and the long path overrun their columns and push the rest to the right.
const message_case message_cases[] = {
    {"debug print completes the line", [] { debug_print("a"); }, "[TALLY-debug] a\n"},
    {"debug print keeps a line feed", [] { debug_print("a\n"); }, "[TALLY-debug] a\n"},
    {"start-up warnings", print_startup_warnings,
     "[TALLY-debug] [WARNING] Creating an Engine instance with the Logger and Recovery "
     "middleware already attached.\n\n"
     "[TALLY-debug] [WARNING] Running in \"debug\" mode. Switch to \"release\" mode in "
     "production.\n"
     " - using env:\texport TALLY_MODE=release\n"
     " - using code:\tframe::set_run_mode(frame::run_mode::release)\n\n"},
    {"route line", [] { print_route_listing("POST", "/login", "app::login", 3); },
     "[TALLY-debug] POST   /login                    --> app::login (3 handlers)\n"},
    {"route line counts characters",
     [] { print_route_listing("GET", "/caf\xc3\xa9", "app::cafe", 3); },
     "[TALLY-debug] GET    /caf\xc3\xa9                     --> app::cafe (3 handlers)\n"},
    {"route line never cuts",
     [] { print_route_listing("OPTIONS", "/frontend/a/much/longer/path/*filepath", "f", 12); },
     "[TALLY-debug] OPTIONS /frontend/a/much/longer/path/*filepath --> f (12 handlers)\n"},
    {"template listing",
     [] {
       // The empty name still counts towards the (2) and keeps its own "- " line.
       print_template_listing({"", "index.html"});
     },
     "[TALLY-debug] Loaded HTML Templates (2): \n\t- \n\t- index.html\n\n"},
    {"empty template listing", [] { print_template_listing({}); },
     "[TALLY-debug] Loaded HTML Templates (0): \n\n"},
    {"trusted-proxies warning", print_trusted_proxies_warning,
     "[TALLY-debug] [WARNING] You trusted all proxies, this is NOT safe. We recommend you to set "
     "a value.\nPlease check README.md#behind-a-proxy for details.\n"},
    {"listening notice", [] { print_listening_notice("0.0.0.0:8080"); },
     "[TALLY-debug] Listening and serving HTTP on 0.0.0.0:8080\n"},
    {"redirect note", [] { print_redirect_note(301, "/getTasks", "/getTasks?x=1"); },
     "[TALLY-debug] redirecting request 301: /getTasks --> /getTasks?x=1\n"},
    {"serve error", [] { print_serve_error("write: broken pipe"); },
     "[TALLY-debug] cannot write message to writer during serve error: write: broken pipe\n"},
};

// The messages as tally's settings name the program and its variable.
class DebugMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_console_tag("TALLY");
    ::setenv("TALLY_MODE", "debug", 1);
    // The variable must be in the environment before this call reads it. A failed assertion in
    // SetUp keeps the test body from running in an unknown mode.
    ASSERT_TRUE(fix_run_mode("TALLY_MODE", "tally").ok());
  }
};

TEST_F(DebugMessagesTest, BytesInDebugMode) {
  for (const auto& c : message_cases) EXPECT_EQ(stdout_of(c.print), c.expected) << c.name;
}

TEST_F(DebugMessagesTest, NothingInReleaseOrTestMode) {
  for (run_mode mode : {run_mode::release, run_mode::test}) {
    // Built inside the loop, so debug mode is back after each pass, even the last one.
    mode_scope scope(mode);
    for (const auto& c : message_cases) EXPECT_EQ(stdout_of(c.print), "") << c.name;
  }
}

}  // namespace
}  // namespace frame
