// tally-admin's users commands, run beside a running service on its SQLite
// file: a user added, changed and removed from outside signs in, with the
// new role or password, and then no more; two administrators adding one
// name at once leave one user. The password goes in as one line of
// standard input and is never shown, nor stored as it was typed.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service_fixture.h"
#include "tool_run.h"

namespace tally::blackbox {
namespace {

// A pipe that a tool reads its standard input from. The test writes the
// input at once and keeps the writing end, to see when the tool has read it.
class input_pipe {
 public:
  input_pipe() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
  }
  input_pipe(const input_pipe&) = delete;
  input_pipe& operator=(const input_pipe&) = delete;
  ~input_pipe() {
    for (int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }

  bool ok() const { return ends_[0] >= 0; }
  int reading_end() const { return ends_[0]; }
  // Fits in the pipe's buffer: `text` is short.
  bool write(std::string_view text) {
    return ::write(ends_[1], text.data(), text.size()) == ssize_t(text.size());
  }
  // Whether everything written has been read.
  bool drained() const {
    int unread = -1;
    return ::ioctl(ends_[1], FIONREAD, &unread) == 0 && unread == 0;
  }

 private:
  int ends_[2] = {-1, -1};
};

class admin_users : public service_test {
 protected:
  // tally-admin run in the service's working directory.
  tool_run admin(const std::vector<std::string>& args, const std::string& input = "") {
    return admin(args, tool_options{.input = input});
  }
  // As above, with `options` but for the working directory.
  tool_run admin(const std::vector<std::string>& args, tool_options options) {
    options.workdir = workdir();
    auto run = run_tool(TALLY_ADMIN, args, options);
    EXPECT_TRUE(run.ok()) << run.error();
    if (!run.ok()) return {};
    for (const std::string& secret : secrets_) {
      EXPECT_EQ(run->stdout_text.find(secret), std::string::npos) << run->stdout_text;
      EXPECT_EQ(run->stderr_text.find(secret), std::string::npos) << run->stderr_text;
    }
    return run.value();
  }

  // As admin(), expecting status 0, nothing on standard error and `line` on
  // standard output.
  void expect_done(const std::vector<std::string>& args, const std::string& line,
                   const std::string& input = "") {
    tool_run run = admin(args, input);
    EXPECT_EQ(run.exit_code, 0) << run.ending << ": " << run.stderr_text;
    EXPECT_EQ(run.stdout_text, line + "\n");
    EXPECT_EQ(run.stderr_text, "");
  }

  // The status of POST /login for `name` and `password`, and the role the
  // answer names (empty for none).
  std::pair<int, std::string> sign_in(const std::string& name, const std::string& password) {
    response answer = exchange(request_bytes(
        "POST", "/login", R"({"name":")" + name + R"(","password":")" + password + R"("})"));
    std::string_view marker = R"("role": ")";
    std::size_t at = answer.body.find(marker);
    std::string role;
    if (at != std::string::npos) {
      at += marker.size();
      role = answer.body.substr(at, answer.body.find('"', at) - at);
    }
    return {answer.status, role};
  }

  // Passwords that no output may show.
  std::vector<std::string> secrets_ = {"Kim-Pass-1", "New-Pass-2"};
};

TEST_F(admin_users, a_user_added_from_outside_signs_in_until_removed) {
  ASSERT_NO_FATAL_FAILURE(start_service(shipped_schema()));
  using sign_in_result = std::pair<int, std::string>;

  expect_done({"users", "add", "kim", "player"}, R"(added "kim" as "player")", "Kim-Pass-1\n");
  rows stored = query("SELECT password FROM users WHERE name = 'kim'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0][0].starts_with("$y$")) << stored[0][0];
  EXPECT_EQ(sign_in("kim", "Kim-Pass-1"), (sign_in_result{200, "player"}));
  EXPECT_EQ(sign_in("kim", "Kim-Pass-2").first, 404);
  expect_done({"users", "list"}, "kim\tplayer");

  expect_done({"users", "set-role", "kim", "admin"}, R"("kim" is now "admin")");
  EXPECT_EQ(sign_in("kim", "Kim-Pass-1"), (sign_in_result{200, "admin"}));

  expect_done({"users", "set-password", "kim"}, R"(changed the password of "kim")",
              "New-Pass-2\r\n");
  EXPECT_EQ(sign_in("kim", "Kim-Pass-1").first, 404);
  EXPECT_EQ(sign_in("kim", "New-Pass-2"), (sign_in_result{200, "admin"}));

  expect_done({"users", "add", "ann", "player"}, R"(added "ann" as "player")", "Ann-Pass-3\n");
  expect_done({"users", "list"}, "ann\tplayer\nkim\tadmin");
  expect_done({"users", "remove", "kim"}, R"(removed "kim")");
  EXPECT_EQ(sign_in("kim", "New-Pass-2").first, 404);
  EXPECT_EQ(sign_in("ann", "Ann-Pass-3"), (sign_in_result{200, "player"}));
  expect_done({"users", "list"}, "ann\tplayer");
}

// Both look for the name before asking for the password, and both find it
// free: the test keeps writers out until each has read its password, which
// comes after that look. So the second to write finds the first's row only
// because the name is checked again within its write transaction.
TEST_F(admin_users, two_adds_of_one_name_at_once_leave_one_user) {
  ASSERT_NO_FATAL_FAILURE(start_service(shipped_schema()));
  auto lock = exclusive_lock::take(database_file(workdir()), locked_out::writers);
  ASSERT_TRUE(lock.ok()) << lock.error();
  input_pipe passwords[2];
  for (input_pipe& password : passwords) {
    ASSERT_TRUE(password.ok()) << std::strerror(errno);
    ASSERT_TRUE(password.write("Kim-Pass-1\n")) << std::strerror(errno);
  }
  tool_run runs[2];
  std::thread adders[2];
  const char* roles[2] = {"player", "admin"};
  for (int i = 0; i < 2; ++i) {
    adders[i] = std::thread([&, i] {
      runs[i] = admin({"users", "add", "kim", roles[i]},
                      tool_options{.input_descriptor = passwords[i].reading_end()});
    });
  }
  // Each then waits up to 5 s for the lock to begin its write.
  EXPECT_TRUE(wait_until([&] { return passwords[0].drained() && passwords[1].drained(); }, 4s))
      << "the two tally-admin processes did not both read their password";
  lock->release();
  for (auto& adder : adders) adder.join();

  int added = 0;
  for (const tool_run& run : runs) {
    if (run.exit_code == 0) {
      ++added;
    } else {
      EXPECT_EQ(run.stderr_text, "tally-admin: a user named \"kim\" exists already\n");
    }
  }
  EXPECT_EQ(added, 1) << runs[0].stderr_text << runs[1].stderr_text;
  EXPECT_EQ(query("SELECT count(*) FROM users WHERE name = 'kim'"), (rows{{"1"}}));
}

}  // namespace
}  // namespace tally::blackbox
