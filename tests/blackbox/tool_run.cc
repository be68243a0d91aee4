/*
 * Runs a tool as a child process and reports how it ended and what it wrote. Both ways of running
 * build an exec_plan before fork, point the child's descriptors 0 to 2 at their streams, call
 * exec_tool there, and poll with reap_if_ended in the parent until a deadline, after which the
 * child is killed. run_tool uses anonymous files, read back once the child has ended.
 * terminal_session uses a pseudo-terminal and gathers its output in shown_; await and type belong
 * before finish, which reaps the child.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace tally::blackbox {
namespace {

using steady = std::chrono::steady_clock;

// Reads errno, so call it before anything else that may change it.
std::string system_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// What execve needs, built before fork so that the child only makes system
// calls.
struct exec_plan {
  // argv and envp point into these strings, which must not change once the pointers are taken.
  std::vector<std::string> strings;  // the arguments, then the environment
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string workdir;

  exec_plan(const std::string& binary, const std::vector<std::string>& args,
            const std::filesystem::path& dir, const std::vector<std::string>& environment)
      : workdir(dir.string()) {
    strings.push_back(binary);
    strings.insert(strings.end(), args.begin(), args.end());
    const char* path = std::getenv("PATH");
    strings.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
    // A tool built with sanitizers reads their options from these.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) strings.push_back(std::string(name) + "=" + value);
    }
    strings.insert(strings.end(), environment.begin(), environment.end());
    // Pointers are taken only after the last insertion, since growth moves the strings and a short
    // one holds its characters within itself. With two arguments, entries 0 to 2 go to argv and
    // PATH, entry 3, starts envp.
    for (std::size_t i = 0; i < strings.size(); ++i) {
      (i <= args.size() ? argv : envp).push_back(strings[i].data());
    }
    // execve finds the end of each array by its null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
};

// In the child: dies with the test process, moves to the working directory
// and runs the tool; never returns.
[[noreturn]] void exec_tool(const exec_plan& plan, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that dies after the prctl call; if it died between fork
  // and prctl, getppid already differs and the tool is not started.
  if (::getppid() == parent && ::chdir(plan.workdir.c_str()) == 0) {
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  }
  // Reached when the parent is gone or chdir or execve failed; the caller sees exit code 127 and
  // this line. _exit skips the exit handlers and stream buffers copied from the test process.
  const char prefix[] = "black-box harness: cannot run the tool\n";
  (void)!::write(2, prefix, sizeof prefix - 1);
  ::_exit(127);
}

std::string describe(int wait_status) {
  if (WIFEXITED(wait_status))
    return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "killed by signal " + std::to_string(WTERMSIG(wait_status));
  return "ended with wait status " + std::to_string(wait_status);
}

tool_run ended_run(int wait_status) {
  tool_run run;
  run.exit_code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  run.ending = describe(wait_status);
  return run;
}

// The wait status of `pid` once it has ended, or nothing while it runs.
std::optional<int> reap_if_ended(pid_t pid) {
  // WNOHANG gives 0 while the child runs. Once a status is returned the child is reaped and its
  // number may be reused, so the pid must not be signalled or waited for again.
  int wait_status = 0;
  if (::waitpid(pid, &wait_status, WNOHANG) == pid) return wait_status;
  return std::nullopt;
}

// SIGKILL cannot be caught, so the blocking wait ends; only an interrupted wait is repeated.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
}

// An anonymous file, closed when it goes.
struct memory_file {
  // Close-on-exec keeps this descriptor out of the tool, while the copies dup2 makes at 0 to 2
  // lack the flag and stay open.
  int fd = ::memfd_create("tool-stream", MFD_CLOEXEC);
  ~memory_file() {
    if (fd >= 0) ::close(fd);
  }
  // pread leaves alone the file offset shared with the child, which stands at the end after its
  // writes. 5000 bytes come as 4096 from offset 0, 904 from 4096, then 0 ends the loop.
  std::string contents() const {
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::pread(fd, chunk, sizeof chunk, off_t(text.size()))) > 0;) {
      text.append(chunk, std::size_t(got));
    }
    return text;
  }
};

}  // namespace

result<temporary_directory> prepared_workdir(const database_fixture& db) {
  auto dir = make_temp_dir();
  if (!dir.ok()) return failure{dir.error()};
  if (auto prepared = prepare_workdir(dir->path(), db); !prepared.ok()) {
    return failure{prepared.error()};
  }
  return dir;
}

result<tool_run> run_tool(const std::string& binary, const std::vector<std::string>& args,
                          const tool_options& options) {
  exec_plan plan(binary, args, options.workdir, options.environment);
  // Unlike a pipe, a file does not fill up and block a tool whose output nobody reads until it
  // ends.
  memory_file in, out, err;
  if (in.fd < 0 || out.fd < 0 || err.fd < 0) return failure{system_text("memfd_create")};
  // The child shares this offset; without the rewind it would start at the end and read no input.
  if (::write(in.fd, options.input.data(), options.input.size()) != ssize_t(options.input.size()) ||
      ::lseek(in.fd, 0, SEEK_SET) != 0) {
    return failure{system_text("cannot write the tool's input")};
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return failure{system_text("fork")};
  if (pid == 0) {
    ::dup2(options.input_descriptor >= 0 ? options.input_descriptor : in.fd, 0);
    ::dup2(out.fd, 1);
    ::dup2(err.fd, 2);
    exec_tool(plan, parent);
  }
  steady::time_point deadline = steady::now() + options.timeout;
  std::optional<int> ended;
  // Reaping is tried before the clock is read, so even a zero timeout checks once.
  while (!(ended = reap_if_ended(pid)) && steady::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  if (!ended) {
    kill_and_reap(pid);
    return failure{binary + " still ran after the timeout; its error output: " + err.contents()};
  }
  tool_run run = ended_run(*ended);
  run.stdout_text = out.contents();
  run.stderr_text = err.contents();
  return run;
}

result<terminal_session> terminal_session::start(const std::string& binary,
                                                 const std::vector<std::string>& args,
                                                 const std::filesystem::path& workdir) {
  exec_plan plan(binary, args, workdir, {});
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return failure{system_text("openpty")};
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(master);
    ::close(slave);
    return failure{system_text("fork")};
  }
  if (pid == 0) {
    // A session of its own, whose controlling terminal the slave becomes.
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    exec_tool(plan, parent);
  }
  return terminal_session(pid, master, slave);
}

// The -1 values leave the moved-from session nothing to kill or close.
terminal_session::terminal_session(terminal_session&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      master_(std::exchange(other.master_, -1)),
      slave_(std::exchange(other.slave_, -1)),
      shown_(std::move(other.shown_)),
      awaited_(other.awaited_) {}

terminal_session::~terminal_session() {
  // After finish or a move pid_ is -1, which kill would take as every process it may signal.
  if (pid_ > 0) kill_and_reap(pid_);
  for (int fd : {master_, slave_}) {
    if (fd >= 0) ::close(fd);
  }
}

// True means that reading may go on, not that something arrived: a wait that runs out gives true
// as well.
bool terminal_session::read_some(std::chrono::milliseconds wait) {
  pollfd ready{master_, POLLIN, 0};
  if (::poll(&ready, 1, int(wait.count())) <= 0) return true;
  char chunk[1024];
  ssize_t got = ::read(master_, chunk, sizeof chunk);
  if (got <= 0) return errno == EINTR || errno == EAGAIN;
  shown_.append(chunk, std::size_t(got));
  return true;
}

status terminal_session::await(std::string_view text, std::chrono::milliseconds timeout) {
  steady::time_point deadline = steady::now() + timeout;
  for (;;) {
    // The search restarts at awaited_, not at the newest chunk, because a text may be split over
    // two reads. After a 10-character prompt at the start awaited_ is 10, so awaiting the same
    // prompt again needs a second showing.
    if (std::size_t at = shown_.find(text, awaited_); at != std::string::npos) {
      awaited_ = at + text.size();
      return {};
    }
    if (steady::now() >= deadline || !read_some(20ms)) break;
  }
  return failure{"the terminal did not show \"" + std::string(text) + "\"; it showed \"" + shown_ +
                 "\""};
}

// Keys pass through the terminal's line editing: a tool reading lines gets them only once a line
// feed is typed.
status terminal_session::type(std::string_view keys) {
  if (::write(master_, keys.data(), keys.size()) != ssize_t(keys.size())) {
    return failure{system_text("cannot type at the terminal")};
  }
  return {};
}

result<tool_run> terminal_session::finish(std::chrono::milliseconds timeout) {
  // Reading goes on during the wait, as a full terminal buffer would block the tool's writes and
  // keep it from ending.
  steady::time_point deadline = steady::now() + timeout;
  std::optional<int> ended;
  while (!(ended = reap_if_ended(pid_)) && steady::now() < deadline) read_some(20ms);
  if (!ended) {
    kill_and_reap(std::exchange(pid_, -1));
    return failure{"the tool still ran after the timeout; the terminal showed \"" + shown_ + "\""};
  }
  pid_ = -1;
  // What it wrote just before it ended.
  for (std::size_t before = std::string::npos; before != shown_.size();) {
    // One read takes at most 1024 bytes, so this repeats until a pass adds nothing; 1500 bytes
    // left over need two passes or more, then an empty one.
    before = shown_.size();
    read_some(10ms);
  }
  tool_run run = ended_run(*ended);
  run.stdout_text = shown_;
  return run;
}

// Asks through the slave side held open here, so it works after the tool has ended. False can also
// mean that the settings could not be read.
bool terminal_session::echoes() const {
  termios settings{};
  return ::tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

}  // namespace tally::blackbox
