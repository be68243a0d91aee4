// tally-admin's users commands, run beside a running service on its SQLite
// file: a user added, changed and removed from outside signs in, with the
// new role or password, and then no more; two administrators adding one
// name at once leave one user. The password goes in as one line of
// standard input and is never shown, nor stored as it was typed.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"
#include "tool_run.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;

// How many processes but this one and `service` have `file` open.
std::size_t others_with_open(const fs::path& file, pid_t service) {
  std::error_code error;
  const fs::path target = fs::canonical(file, error);
  std::size_t count = 0;
  for (fs::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string pid = process->path().filename().string();
    if (!std::isdigit(static_cast<unsigned char>(pid[0])) || std::stoi(pid) == ::getpid() ||
        std::stoi(pid) == service) {
      continue;
    }
    std::error_code gone;  // a process or a descriptor may go while it is looked at
    for (fs::directory_iterator fd(process->path() / "fd", gone), fds_end; !gone && fd != fds_end;
         fd.increment(gone)) {
      std::error_code unread;
      if (fs::read_symlink(fd->path(), unread) == target && !unread) {
        ++count;
        break;
      }
    }
  }
  return count;
}

class admin_users : public service_test {
 protected:
  // tally-admin run in the service's working directory.
  tool_run admin(const std::vector<std::string>& args, const std::string& input = "") {
    auto run = run_tool(TALLY_ADMIN, args, {.workdir = workdir(), .input = input});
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

// Both wait for the lock the test holds, then add at once: the name is
// checked within each one's write transaction, so the second sees the first.
TEST_F(admin_users, two_adds_of_one_name_at_once_leave_one_user) {
  ASSERT_NO_FATAL_FAILURE(start_service(shipped_schema()));
  auto lock = exclusive_lock::take(database_file(workdir()));
  ASSERT_TRUE(lock.ok()) << lock.error();
  tool_run runs[2];
  std::thread adders[2];
  const char* roles[2] = {"player", "admin"};
  for (int i = 0; i < 2; ++i) {
    adders[i] = std::thread([&, i] {
      runs[i] = admin({"users", "add", "kim", roles[i]}, "Kim-Pass-1\n");
    });
  }
  // The lock goes once both have the database open, at its door; each
  // waits 5 s for it.
  const fs::path db = database_file(workdir());
  const pid_t service = running_service().pid();
  EXPECT_TRUE(wait_until([&] { return others_with_open(db, service) == 2; }, 4s))
      << "the two tally-admin processes did not both open the database";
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
