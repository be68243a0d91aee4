/*
 * Sets up and compares what the tests need on disk: a database in WAL mode, listings and snapshots
 * of a directory, and a second process that keeps a database open. A snapshot taken before a run
 * is compared with one taken after it, which shows whether the tool touched anything. The second
 * process is forked and talks over two pipes, one byte each way: start() waits for a first answer,
 * read_again() asks for another, and closing the request pipe ends the process.
 */
#include "admin_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <utility>

#include "service_fixture.h"

namespace tally::blackbox {

namespace fs = std::filesystem;

database_sql wal_database(std::string_view rows) {
  // SQLite records WAL mode in the database file itself, so connections opened later find it set
  // without asking for it.
  return fixture_sql("PRAGMA journal_mode=WAL;" + shipped_schema().sqlite, rows);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

void PrintTo(const file_state& state, std::ostream* out) {
  *out << "{type " << int(state.type) << ", inode " << state.inode << ", "
       << state.content.size() << " bytes}";
}

file_state state_of(const fs::path& path) {
  file_state state;
  struct stat entry {};
  // A path that does not exist gives the default state, of type none, rather than an error.
  if (::lstat(path.c_str(), &entry) != 0) return state;
  state.type = fs::symlink_status(path).type();
  state.inode = entry.st_ino;
  if (S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode)) state.device = entry.st_rdev;
  if (S_ISLNK(entry.st_mode)) {
    state.content = fs::read_symlink(path).string();
  } else if (S_ISREG(entry.st_mode)) {
    std::ostringstream bytes;
    // An empty file puts nothing into the stream and sets its failbit; str() still gives the empty
    // string.
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    state.content = bytes.str();
  }
  return state;
}

std::map<std::string, file_state> snapshot(const fs::path& root) {
  std::map<std::string, file_state> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files[fs::relative(entry.path(), root).string()] = state_of(entry.path());
  }
  return files;
}

namespace {

// The child's side: opens `file`, then answers each byte that arrives with
// '1' when it could read the file and '0' when not, and the start too; ends
// at the end of its input, without closing the connection.
[[noreturn]] void hold(const fs::path& file, bool in_read_transaction, int input, int output) {
  // Every other descriptor goes: the ends of the pipes the test writes to,
  // this one's and other holders', would keep the input from ending.
  for (int fd = 3; fd < 4096; ++fd) {
    if (fd != input && fd != output) ::close(fd);
  }
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, reported as '0', and is not made here.
  bool opened = ::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (opened && in_read_transaction) {
    // BEGIN alone takes no lock: the first SELECT below takes it, and with no COMMIT it lasts
    // until the process ends.
    opened = ::sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  char request = 0;
  do {
    bool read = opened && ::sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr,
                                         nullptr, nullptr) == SQLITE_OK;
    char answer = read ? '1' : '0';
    if (::write(output, &answer, 1) != 1) break;
  } while (::read(input, &request, 1) == 1);
  ::_exit(0);
}

// Blocks until the child answers or its end of the pipe closes. The parent must have closed its
// own copy of the writing end, or a dead child would never show as end of input.
status await_answer(int from_child) {
  char answer = 0;
  if (::read(from_child, &answer, 1) != 1) return failure{"the holding process ended"};
  if (answer != '1') return failure{"the holding process cannot read the file"};
  return {};
}

}  // namespace

result<holding_process> holding_process::start(const fs::path& file, bool in_read_transaction) {
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return failure{"pipe: " + std::string(strerror(errno))};
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return failure{"pipe: " + std::string(strerror(errno))};
  }
  pid_t pid = ::fork();
  if (pid == 0) hold(file, in_read_transaction, to_child[0], from_child[1]);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Made before fork's result is checked, so that each return below closes the pipe ends through
  // the destructor; with a pid of -1 it waits for nobody.
  holding_process holder(pid, to_child[1], from_child[0]);
  if (pid < 0) return failure{"fork: " + std::string(strerror(errno))};
  if (status started = await_answer(holder.from_child_); !started.ok()) {
    return failure{"cannot hold " + file.string() + " open: " + started.error()};
  }
  return holder;
}

// The source is left with -1 in each field, so its destructor neither closes the descriptors nor
// waits for the child that the new object now owns.
holding_process::holding_process(holding_process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      to_child_(std::exchange(other.to_child_, -1)),
      from_child_(std::exchange(other.from_child_, -1)) {}

holding_process::~holding_process() {
  // Must come before waitpid: the child leaves its loop at the end of this pipe, and waiting first
  // would hang.
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

status holding_process::read_again() const {
  char request = 'r';
  if (::write(to_child_, &request, 1) != 1) return failure{"the holding process ended"};
  return await_answer(from_child_);
}

void expect_refused_leaving_all_as_it_was(const tool_run& run, int exit_code,
                                           const std::string& error,
                                           const std::filesystem::path& root,
                                           const std::map<std::string, file_state>& before) {
  EXPECT_EQ(run.exit_code, exit_code) << run.ending;
  EXPECT_EQ(run.stderr_text, error);
  EXPECT_EQ(run.stdout_text, "");
  // Equal maps mean no entry added, removed or changed. Since inodes count, a file replaced by an
  // identical copy fails too.
  EXPECT_EQ(snapshot(root), before);
}

}  // namespace tally::blackbox
