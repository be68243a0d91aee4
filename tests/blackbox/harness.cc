/*
 * Runs the built service as a child process in a prepared working directory, talks HTTP to it on
 * loopback port 8080, and examines what it prints and stores. The directory comes first; launch
 * then turns the options into a plan, forks and executes, and service::start polls the port until
 * it accepts. The service object owns the child and ends it on destruction. The client gathers
 * received bytes in one buffer, from which read_response cuts one response at a time. The port is
 * fixed, so services in one network namespace must run one after another.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#ifndef TALLY_BINARY
#error "TALLY_BINARY must name the built service binary"
#endif

namespace tally::blackbox {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t service_port = 8080;

// Reads errno at the moment of the call, so it must run before any other call that could change
// errno, such as the close in a clean-up path.
std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Folds ASCII letters without regard to the locale, as header names need. The four-iterator form
// of std::equal also compares lengths, so a prefix does not count as equal.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A file that is missing or cannot be opened reads as an empty string, so callers cannot tell it
// from an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

status write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the check flushes the buffer, so a failure that shows up only then, such as a
  // full disk, is reported too.
  out.close();
  if (!out) return failure{"cannot write " + path.string()};
  return {};
}

int milliseconds_left(steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
  // A deadline that has passed gives 0, which makes poll return at once; a negative number would
  // make it wait without limit.
  return left.count() > 0 ? int(left.count()) : 0;
}

// Port and address are stored in network byte order, as the socket calls expect.
sockaddr_in service_address() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(service_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// ---- processes

std::string describe_wait_status(int wait_status) {
  // The wait status packs the kind of ending and its value into one number, so the exit code or
  // signal may be taken out only after the matching test.
  if (WIFEXITED(wait_status))
    return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    return "killed by signal " + std::to_string(WTERMSIG(wait_status)) + " (" +
           strsignal(WTERMSIG(wait_status)) + ")";
  }
  return "ended with wait status " + std::to_string(wait_status);
}

// The wait status of `pid` if it has ended, reaping it; nothing while it runs.
std::optional<int> reap_if_ended(pid_t pid) {
  int wait_status = 0;
  // WNOHANG makes waitpid return 0 while the child runs. A successful reap frees the process id,
  // so the caller must not signal or wait for that id afterwards.
  pid_t reaped = ::waitpid(pid, &wait_status, WNOHANG);
  if (reaped == pid) return wait_status;
  return std::nullopt;
}

// Waits until `pid` ends or `deadline` passes.
std::optional<int> reap_by(pid_t pid, steady::time_point deadline) {
  for (;;) {
    // The child is checked before the clock, so one that has already ended is reported even when
    // the deadline is past.
    if (auto ended = reap_if_ended(pid)) return ended;
    if (steady::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

int kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int wait_status = 0;
  // SIGKILL cannot be caught or ignored, so this blocking wait ends soon. It is repeated when a
  // signal interrupts it, as the child would otherwise stay a zombie.
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return wait_status;
}

fs::path stdout_file(const fs::path& workdir) { return workdir / "tally.stdout"; }
fs::path stderr_file(const fs::path& workdir) { return workdir / "tally.stderr"; }

// Everything the child needs, built before fork so that the child only makes
// system calls.
struct launch_plan {
  // The strings that envp points into. Adding to this vector after envp is filled could move them
  // and leave envp dangling.
  std::vector<std::string> environment;
  std::vector<char*> envp;
  // The service's argument list: its own path, filled in by plan_launch once the path is final,
  // then the terminating null.
  char* argv[2] = {nullptr, nullptr};
  std::string binary = TALLY_BINARY;
  std::string workdir;
  std::optional<unprivileged_user> user;
  std::optional<rlim_t> open_file_limit;
  std::optional<rlim_t> soft_open_file_limit;
  std::optional<rlim_t> task_limit;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int terminal_master = -1;  // the parent's side when stdout is a terminal

  // The plan owns its descriptors and closes them in the parent on every way out of launch. The
  // child does not get here, since exec_child does not return.
  ~launch_plan() {
    for (int fd : {stdin_fd, stdout_fd, stderr_fd, terminal_master}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// A pseudo-terminal whose slave side passes output through unchanged.
status open_raw_terminal(int& master, int& slave) {
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    return failure{errno_text("openpty")};
  termios settings{};
  // Each step runs only if those before it succeeded, so errno still belongs to the first failure
  // when the message is built.
  bool raw = ::tcgetattr(slave, &settings) == 0;
  // With OPOST on, the terminal would turn each newline into a carriage return and a newline, and
  // the captured text would differ from what the service wrote.
  settings.c_oflag &= ~tcflag_t(OPOST);
  raw = raw && ::tcsetattr(slave, TCSANOW, &settings) == 0;
  // openpty sets no close-on-exec flag, so both sides get it here. A master leaking into another
  // program would keep the terminal alive.
  raw =
      raw && ::fcntl(master, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
  if (!raw) return failure{errno_text("cannot set up the pseudo-terminal")};
  return {};
}

// Fills the plan in the parent, where allocation and detailed error messages are still possible.
// On failure the plan may be half filled; its destructor closes whatever was opened.
status plan_launch(launch_plan& plan, const fs::path& workdir, const start_options& options) {
  if (::access(plan.binary.c_str(), X_OK) != 0) {
    return failure{errno_text("service binary " + plan.binary + " not runnable")};
  }
  const char* path = std::getenv("PATH");
  // The child's environment starts from nothing, so a variable of the test process reaches the
  // service only if it is copied here or given in the options.
  plan.environment.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  // A service built with sanitizers reads its options (report files,
  // suppressions, halting) from the same variables as the tests were given.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      plan.environment.push_back(std::string(name) + "=" + value);
  }
  // An option that is not set leaves its variable out altogether, which the service can tell from
  // a variable set to an empty text.
  if (options.mode) plan.environment.push_back("TALLY_MODE=" + *options.mode);
  if (options.database_url)
    plan.environment.push_back("TALLY_DATABASE_URL=" + *options.database_url);
  if (options.term) plan.environment.push_back("TERM=" + *options.term);
  if (options.lock_wait_ms) {
    plan.environment.push_back("TALLY_LOCK_WAIT_MS=" + *options.lock_wait_ms);
  }
  if (options.max_body_bytes) {
    plan.environment.push_back("TALLY_MAX_BODY_BYTES=" + *options.max_body_bytes);
  }
  plan.environment.insert(plan.environment.end(), options.environment.begin(),
                          options.environment.end());
  // The pointers are taken only now that the list is complete, and a null ends them, as execve
  // requires.
  for (auto& entry : plan.environment) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  if (options.user) {
    // The build tree may sit where other users cannot reach it (a clone in a
    // private temporary directory): run a copy from the working directory,
    // which the tests open to others.
    fs::path copy = workdir / "tally";
    std::error_code ec;
    // The copy is made anew at each launch, replacing one left by an earlier start in the same
    // directory.
    fs::copy_file(plan.binary, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(copy, fs::perms(0755), ec);
    if (ec) return failure{"cannot copy the service binary for another user: " + ec.message()};
    plan.binary = copy.string();
  }
  // Must follow the block above, which may replace the string that this pointer refers to.
  plan.argv[0] = plan.binary.data();
  plan.workdir = workdir.string();
  plan.user = options.user;
  plan.open_file_limit = options.open_file_limit;
  plan.soft_open_file_limit = options.soft_open_file_limit;
  plan.task_limit = options.task_limit;

  // The service finds end of file on its standard input at once, so it cannot wait for or consume
  // the test runner's input.
  plan.stdin_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Truncation drops the output of an earlier run in the same directory. The parent opens the
  // file, so a service under another user needs no right to write it. The descriptors that dup2
  // makes from these lack the close-on-exec flag and so survive execve.
  plan.stdout_fd =
      ::open(stdout_file(workdir).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  plan.stderr_fd =
      ::open(stderr_file(workdir).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (plan.stdin_fd < 0 || plan.stdout_fd < 0 || plan.stderr_fd < 0) {
    return failure{errno_text("cannot open the service's standard streams")};
  }
  if (options.stdout_on_terminal) {
    // The file stays, empty, for the copier to fill.
    ::close(std::exchange(plan.stdout_fd, -1));
    // Both ends are stored straight into the plan, so they are closed by its destructor even when
    // the later terminal settings fail.
    return open_raw_terminal(plan.terminal_master, plan.stdout_fd);
  }
  return {};
}

// Copies what the service writes to its terminal into `file`, until the
// terminal's last slave descriptor is closed (the read then fails with EIO).
void copy_terminal_output(int master, fs::path file) {
  // Opened for appending and without O_CREAT, since plan_launch has already created the file
  // empty.
  int out = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  char chunk[4096];
  for (;;) {
    ssize_t received = ::read(master, chunk, sizeof chunk);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    // When the file could not be opened the loop still drains the terminal; otherwise the service
    // would block once the terminal's buffer was full.
    if (out >= 0) (void)!::write(out, chunk, std::size_t(received));
  }
  if (out >= 0) ::close(out);
  ::close(master);
}

// Drops every group and takes the user's group and user id; the group first,
// while the process may still change it.
bool become(const unprivileged_user& user) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

// Lowers both limits on open files to `limit`.
bool limit_open_files(rlim_t limit) {
  rlimit limits{limit, limit};
  return ::setrlimit(RLIMIT_NOFILE, &limits) == 0;
}

// Lowers the soft limit on open files to `limit`, leaving the hard one.
bool limit_open_files_softly(rlim_t limit) {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return false;
  // The new soft limit must not exceed the hard one, or setrlimit fails and the child gives up
  // before execve.
  limits.rlim_cur = limit;
  return ::setrlimit(RLIMIT_NOFILE, &limits) == 0;
}

// Lowers both limits on the tasks of the process's real user to `limit`.
bool limit_tasks(rlim_t limit) {
  rlimit limits{limit, limit};
  return ::setrlimit(RLIMIT_NPROC, &limits) == 0;
}

// Runs in the child between fork and execve. The standard streams are put in place before
// everything above 2 is closed, because their sources are among the descriptors closed. The user
// changes before the limits are set, and any failure is written to the new standard error,
// followed by exit status 127.
[[noreturn]] void exec_child(const launch_plan& plan, pid_t parent) {
  ::dup2(plan.stdin_fd, 0);
  ::dup2(plan.stdout_fd, 1);
  ::dup2(plan.stderr_fd, 2);
  // Nothing else of the test process's (nor of what started it, as ctest's
  // log file) goes to the service: its descriptors are its own, as the soak
  // test counts them, and none it inherited can change name meanwhile.
  ::close_range(3, ~0U, 0);
  // The first step that fails stops the ones after it, and its errno is kept for the message at
  // the end.
  bool ready = !plan.user || become(*plan.user);
  ready = ready && (!plan.open_file_limit || limit_open_files(*plan.open_file_limit));
  ready =
      ready && (!plan.soft_open_file_limit || limit_open_files_softly(*plan.soft_open_file_limit));
  ready = ready && (!plan.task_limit || limit_tasks(*plan.task_limit));
  // Die with the test process, so a crashed test leaves no service behind.
  // Set after the change of user, which clears it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no death signal would come. The child then has a
  // different parent, and leaves instead of running on alone.
  if (::getppid() != parent) ::_exit(127);
  // The directory change makes relative paths in the service resolve inside the test's working
  // directory. A successful execve does not return, so everything below is the failure path.
  if (ready && ::chdir(plan.workdir.c_str()) == 0)
    ::execve(plan.binary.c_str(), plan.argv, plan.envp.data());
  // errno comes from the failed user change, limit, chdir or execve. The text goes to descriptor
  // 2, the service's error file, so it appears in the failure messages of service::start and
  // run_to_exit.
  const char* reason = std::strerror(errno);
  const char prefix[] = "black-box harness: cannot start the service: ";
  (void)!::write(2, prefix, sizeof prefix - 1);
  (void)!::write(2, reason, std::strlen(reason));
  (void)!::write(2, "\n", 1);
  ::_exit(127);
}

// A started child: its process id and, when its standard output is a
// terminal, the master side of that terminal, now the caller's to close.
struct launched {
  pid_t pid = -1;
  int terminal_master = -1;
};

// Success means only that the fork worked. A child that could not execute the binary shows up
// later as one that exited with status 127.
result<launched> launch(const fs::path& workdir, const start_options& options) {
  launch_plan plan;
  if (auto planned = plan_launch(plan, workdir, options); !planned.ok())
    return failure{planned.error()};
  // Taken before the fork so that the child can compare it with its current parent.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return failure{errno_text("fork")};
  if (pid == 0) exec_child(plan, parent);
  // Taking the master out of the plan keeps its destructor from closing it. The destructor does
  // close the parent's slave descriptor, without which the copier would not see the terminal end
  // when the service exits.
  return launched{pid, std::exchange(plan.terminal_master, -1)};
}

// ---- SQLite

class sqlite_file {
 public:
  explicit sqlite_file(const fs::path& file, int flags) {
    status_ = ::sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  }
  // A failed open can still leave a handle that must be closed, so this runs whatever the status;
  // sqlite3_close_v2 accepts null.
  ~sqlite_file() { ::sqlite3_close_v2(db_); }
  sqlite_file(const sqlite_file&) = delete;
  sqlite_file& operator=(const sqlite_file&) = delete;

  bool ok() const { return status_ == SQLITE_OK; }
  sqlite3* get() const { return db_; }
  // Without a handle there is no connection to ask, so the message comes from the result code
  // alone.
  std::string error() const { return db_ ? ::sqlite3_errmsg(db_) : ::sqlite3_errstr(status_); }

 private:
  sqlite3* db_ = nullptr;
  int status_ = SQLITE_OK;
};

std::vector<std::string> read_values(sqlite3_stmt* statement) {
  std::vector<std::string> values;
  for (int column = 0; column < ::sqlite3_column_count(statement); ++column) {
    // SQL NULL becomes the text NULL, so in the result it looks the same as a column holding that
    // word.
    if (::sqlite3_column_type(statement, column) == SQLITE_NULL) {
      values.emplace_back("NULL");
      continue;
    }
    auto text = reinterpret_cast<const char*>(::sqlite3_column_text(statement, column));
    // The byte count is asked for after the text, since the text call may convert the value. Using
    // the count also keeps zero bytes inside a value.
    values.emplace_back(text, std::size_t(::sqlite3_column_bytes(statement, column)));
  }
  return values;
}

// ---- HTTP parsing

struct status_line_parts {
  int code = 0;
};

result<status_line_parts> parse_status_line(std::string_view line) {
  // "HTTP/1.1 200 OK": a version, a blank, three digits, a blank, a reason.
  if (line.size() < 12 || !line.starts_with("HTTP/") || line[8] != ' ') {
    return failure{"malformed status line: " + std::string(line)};
  }
  status_line_parts parts;
  // In "HTTP/1.1 200 OK" the blank is at index 8 and the code at 9 to 11, hence the minimum of 12
  // characters above.
  auto digits = line.substr(9, 3);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parts.code);
  // The end check catches partial numbers: "2x0" would parse as 2 and stop at the x.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return failure{"malformed status code: " + std::string(line)};
  }
  return parts;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Expects the lines without the empty one that ends the head, so the last line may lack its CRLF.
// Repeated names stay separate entries in order of arrival: "A: 1\r\nA:2" gives A with 1, then A
// with 2.
result<std::vector<header_field>> parse_fields(std::string_view lines) {
  std::vector<header_field> fields;
  while (!lines.empty()) {
    auto end = lines.find("\r\n");
    auto line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return failure{"malformed header line: " + std::string(line)};
    }
    fields.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return fields;
}

// These responses end with their head even if they carry Content-Length. Waiting for the announced
// bytes would run into the timeout.
bool has_no_body(std::string_view method, int code) {
  return method == "HEAD" || (code >= 100 && code < 200) || code == 204 || code == 304;
}

// The whole text must be a number in the given base. "1a" in base 16 gives 26, while an empty
// text, "0x1a", a sign, trailing characters or a value too large for size_t give nothing.
std::optional<std::size_t> parse_size(std::string_view text, int base) {
  std::size_t size = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return size;
}

// ---- output patterns

std::string regex_escape(std::string_view text) {
  static constexpr std::string_view special = R"(\^$.*+?()[]{}|)";
  std::string escaped;
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Text already at or beyond the width is returned whole, not cut.
std::string pad_left(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string pad_right(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// A path of printable ASCII between double quotes, with " and \ escaped.
std::string quoted(std::string_view path) {
  std::string text = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\"";
}

}  // namespace

// ---------------------------------------------------------------------------
// Temporary directory

result<temporary_directory> make_temp_dir() {
  temporary_directory dir("/tmp", "tally-blackbox-");
  if (!dir.made()) return failure{dir.failure()};
  return dir;
}

// ---------------------------------------------------------------------------
// Fixture database

fs::path database_file(const fs::path& root) { return root / "database" / "data.db"; }

// Makes the page directory first, then the database part according to the fixture: no directory at
// all, a file built by SQL, a file with the given bytes, or, for what remains, an empty directory.
status prepare_workdir(const fs::path& root, const database_fixture& db) {
  std::error_code error;
  // A directory that already exists is not an error here.
  fs::create_directory(root / "frontend", error);
  if (error) return failure{"cannot make " + (root / "frontend").string() + ": " + error.message()};
  auto page = write_file(root / "frontend" / "index.html",
                         "<!doctype html>\n<title>tally</title>\n<p>tally</p>\n");
  if (!page.ok()) return page;

  if (std::holds_alternative<no_database_dir>(db)) return {};
  fs::create_directory(root / "database", error);
  if (error) return failure{"cannot make " + (root / "database").string() + ": " + error.message()};
  if (auto* sql = std::get_if<database_sql>(&db)) return run_sql(database_file(root), sql->sql);
  if (auto* file = std::get_if<database_bytes>(&db)) {
    return write_file(database_file(root), file->bytes);
  }
  return {};
}

// Directories need the execute bit to be entered, files do not. A service binary copied here
// earlier loses its execute bit, but plan_launch copies it again and sets 0755 at the next launch
// for another user.
status open_to_others(const fs::path& root) {
  constexpr auto directory_mode = fs::perms(0755);
  constexpr auto file_mode = fs::perms(0644);
  std::error_code error;
  fs::permissions(root, directory_mode, error);
  // The error-code forms do not throw; the first error ends the walk and is reported after it.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    fs::permissions(it->path(), it->is_directory() ? directory_mode : file_mode, error);
  }
  if (error) return failure{"cannot open " + root.string() + " to others: " + error.message()};
  return {};
}

status run_sql(const fs::path& file, std::string_view sql) {
  sqlite_file db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db.ok()) return failure{"cannot open " + file.string() + ": " + db.error()};
  char* message = nullptr;
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  // The text may hold several statements. They run in order up to the first that fails, and those
  // already completed outside a transaction keep their effect.
  if (::sqlite3_exec(db.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is SQLite's memory, so it is copied before being freed.
    std::string error = message ? message : db.error();
    ::sqlite3_free(message);
    return failure{"fixture SQL failed: " + error + "\n" + text};
  }
  return {};
}

result<rows> query_rows(const fs::path& file, std::string_view sql) {
  // Read-only and without the create flag: a query on a missing file fails instead of leaving an
  // empty database behind.
  sqlite_file db(file, SQLITE_OPEN_READONLY);
  if (!db.ok()) return failure{"cannot open " + file.string() + ": " + db.error()};
  sqlite3_stmt* statement = nullptr;
  // The length is passed, so the text needs no terminating zero. Only the first statement is
  // prepared; anything after it is ignored.
  if (::sqlite3_prepare_v2(db.get(), sql.data(), int(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    return failure{"cannot prepare " + std::string(sql) + ": " + db.error()};
  }
  rows found;
  int step = SQLITE_ROW;
  while ((step = ::sqlite3_step(statement)) == SQLITE_ROW) found.push_back(read_values(statement));
  // The message is taken before the statement is finalized and while the connection is open. Rows
  // read before an error are dropped with it.
  std::string error = step == SQLITE_DONE ? "" : db.error();
  ::sqlite3_finalize(statement);
  if (!error.empty()) return failure{"query " + std::string(sql) + " failed: " + error};
  return found;
}

// ---------------------------------------------------------------------------
// exclusive_lock

result<exclusive_lock> exclusive_lock::take(const fs::path& file, locked_out whom) {
  sqlite3* db = nullptr;
  int opened = ::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // An immediate transaction keeps other writers out while readers go on. An exclusive one also
  // keeps readers out, except in WAL mode.
  const char* begin = whom == locked_out::everyone ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE";
  std::string error;
  if (opened != SQLITE_OK) {
    // From here a non-empty text is the mark of failure, and the shared path below closes the
    // handle for both kinds.
    error = db ? ::sqlite3_errmsg(db) : ::sqlite3_errstr(opened);
  } else if (::sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = ::sqlite3_errmsg(db);
  }
  if (!error.empty()) {
    ::sqlite3_close_v2(db);
    return failure{"cannot lock " + file.string() + ": " + error};
  }
  // The open transaction is the lock, so the returned object must live as long as the lock is
  // wanted.
  return exclusive_lock(db);
}

exclusive_lock::exclusive_lock(exclusive_lock&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

exclusive_lock::~exclusive_lock() { release(); }

void exclusive_lock::release() {
  // Makes a second call harmless, as when the destructor follows an explicit release or the object
  // has been moved from.
  if (db_ == nullptr) return;
  ::sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  ::sqlite3_close_v2(db_);
  db_ = nullptr;
}

// ---------------------------------------------------------------------------
// service

bool port_8080_accepts() {
  // Each probe is a real connection that is closed without a request, so the service sees it come
  // and go. Failure to make a socket also counts as not accepting.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = service_address();
  bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

result<service> service::start(const fs::path& workdir, std::optional<std::string> mode,
                               std::chrono::milliseconds ready_timeout) {
  start_options options;
  options.mode = std::move(mode);
  return start(workdir, options, ready_timeout);
}

result<service> service::start_as(const unprivileged_user& user, const fs::path& workdir,
                                  std::optional<std::string> mode,
                                  std::chrono::milliseconds ready_timeout) {
  start_options options;
  options.mode = std::move(mode);
  options.user = user;
  return start(workdir, options, ready_timeout);
}

// Starts the child and returns once its port accepts. It fails if the child ends first or the time
// runs out, and both messages carry the child's standard error.
result<service> service::start(const fs::path& workdir, const start_options& options,
                               std::chrono::milliseconds ready_timeout) {
  // Without this check the loop below could connect to the other service and take it for the one
  // just started.
  if (port_8080_accepts()) {
    return failure{
        "port 8080 is taken before the service starts: another service runs in this network "
        "(run the black-box tests one at a time, or as root for a namespace of their own)"};
  }
  auto child = launch(workdir, options);
  if (!child.ok()) return failure{child.error()};

  // From here the object owns the child. A failing return below builds its message first, then the
  // destructor stops the child and joins the copier.
  service started(child->pid, stdout_file(workdir), stderr_file(workdir));
  if (child->terminal_master >= 0) {
    // The thread takes over the master descriptor and closes it when the copying ends.
    started.terminal_copier_ =
        std::thread(copy_terminal_output, child->terminal_master, stdout_file(workdir));
  }
  auto deadline = steady::now() + ready_timeout;
  // The port is tried before the child and the clock, so a service that is ready at once succeeds
  // even with a timeout of zero.
  while (!port_8080_accepts()) {
    if (auto ending = started.ended()) {
      return failure{"the service " + *ending + " before it listened; its standard error:\n" +
                     started.stderr_text()};
    }
    if (steady::now() >= deadline) {
      return failure{"the service did not listen on port 8080 within " +
                     std::to_string(ready_timeout.count()) + " ms; its standard error:\n" +
                     started.stderr_text()};
    }
    std::this_thread::sleep_for(10ms);
  }
  return started;
}

service::service(service&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      ending_(std::move(other.ending_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      terminal_copier_(std::move(other.terminal_copier_)) {}

service::~service() { stop(); }

// Asks the service to end, allows it two seconds, then kills it. Later calls find no process and
// no thread and do nothing. Once it returns, terminal output has been copied in full, because the
// copier has been joined. The way the child ended is not recorded here, so ended() does not report
// it.
void service::stop() {
  if (pid_ >= 0) {
    ::kill(pid_, SIGTERM);
    if (!reap_by(pid_, steady::now() + 2s)) kill_and_reap(pid_);
    pid_ = -1;
  }
  // The service is gone, and with it the terminal's slave side.
  if (terminal_copier_.joinable()) terminal_copier_.join();
}

std::string service::stdout_text() const { return read_file(out_); }
std::string service::stderr_text() const { return read_file(err_); }

// The first call after the child has ended reaps it and stores the description; later calls return
// the stored one.
std::optional<std::string> service::ended() {
  if (pid_ >= 0) {
    if (auto wait_status = reap_if_ended(pid_)) {
      ending_ = describe_wait_status(*wait_status);
      // Keeps stop from signalling a process id that the system may have given to another process.
      pid_ = -1;
    }
  }
  return ending_;
}

result<exit_report> run_to_exit(const fs::path& workdir, std::optional<std::string> mode,
                                std::chrono::milliseconds timeout) {
  start_options options;
  options.mode = std::move(mode);
  return run_to_exit(workdir, options, timeout);
}

// For runs in which the service is expected to end by itself; neither the port is checked nor a
// connection made. One still running at the timeout is killed and reported as a failure.
result<exit_report> run_to_exit(const fs::path& workdir, const start_options& options,
                                std::chrono::milliseconds timeout) {
  auto child = launch(workdir, options);
  if (!child.ok()) return failure{child.error()};
  auto wait_status = reap_by(child->pid, steady::now() + timeout);
  if (!wait_status) {
    kill_and_reap(child->pid);
    return failure{"the service still ran after " + std::to_string(timeout.count()) +
                   " ms; its standard error:\n" + read_file(stderr_file(workdir))};
  }
  exit_report report;
  // A child killed by a signal has no exit code and gets -1; the description in ending names the
  // signal.
  report.exit_code = WIFEXITED(*wait_status) ? WEXITSTATUS(*wait_status) : -1;
  report.ending = describe_wait_status(*wait_status);
  report.stdout_text = read_file(stdout_file(workdir));
  report.stderr_text = read_file(stderr_file(workdir));
  return report;
}

// ---------------------------------------------------------------------------
// response

std::vector<std::string> response::values(std::string_view name) const {
  // Gathers repeated fields in the order received, matching the name without regard to case. An
  // absent field gives an empty list.
  std::vector<std::string> found;
  for (const auto& field : fields) {
    if (iequals(field.name, name)) found.push_back(field.value);
  }
  return found;
}

std::vector<std::string> response::field_lines_without(std::string_view skip) const {
  std::vector<std::string> lines;
  for (const auto& field : fields) {
    if (!iequals(field.name, skip)) lines.push_back(field.name + ": " + field.value);
  }
  // Sorting lets two responses be compared without regard to field order. Repeated lines are kept.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// ---------------------------------------------------------------------------
// http_client

std::ostream& operator<<(std::ostream& out, connection_state state) {
  switch (state) {
    case connection_state::open:
      return out << "open";
    case connection_state::closed:
      return out << "closed";
    case connection_state::unexpected_bytes:
      return out << "unexpected bytes";
  }
  return out << "unknown";
}

// The timeout applies to later sends and receives, not to the connection attempt itself.
result<http_client> http_client::connect(std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure{errno_text("socket")};
  sockaddr_in address = service_address();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The text is built before close, which could overwrite errno.
    auto error = errno_text("connect to 127.0.0.1:8080");
    ::close(fd);
    return failure{error};
  }
  return http_client(fd, timeout);
}

http_client::http_client(http_client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      timeout_(other.timeout_),
      buffer_(std::move(other.buffer_)),
      peer_closed_(other.peer_closed_) {}

http_client::~http_client() {
  if (fd_ >= 0) ::close(fd_);
}

status http_client::send(std::string_view bytes) {
  // One deadline covers the whole request, however many partial sends it takes.
  auto deadline = steady::now() + timeout_;
  while (!bytes.empty()) {
    pollfd writable{fd_, POLLOUT, 0};
    int ready = ::poll(&writable, 1, milliseconds_left(deadline));
    if (ready == 0) return failure{"timed out sending the request"};
    if (ready < 0 && errno != EINTR) return failure{errno_text("poll")};
    if (ready < 0) continue;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
    // would end the test process. MSG_DONTWAIT keeps a large send from blocking past the deadline.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EINTR) return failure{errno_text("send")};
    // The kernel may take just part of the bytes; the rest goes out in the next round.
    if (sent > 0) bytes.remove_prefix(std::size_t(sent));
  }
  return {};
}

// Success means at least one new byte was added to the buffer. The timeout starts afresh with each
// call, so a response arriving in pieces may take longer than the timeout in all.
status http_client::receive_more() {
  if (peer_closed_) return failure{"the server closed the connection"};
  auto deadline = steady::now() + timeout_;
  for (;;) {
    pollfd readable{fd_, POLLIN, 0};
    int ready = ::poll(&readable, 1, milliseconds_left(deadline));
    if (ready == 0) {
      return failure{"timed out after " + std::to_string(timeout_.count()) +
                     " ms waiting for the server; received so far: \"" + buffer_ + "\""};
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return failure{errno_text("poll")};
    char chunk[4096];
    ssize_t received = ::recv(fd_, chunk, sizeof chunk, 0);
    if (received > 0) {
      buffer_.append(chunk, std::size_t(received));
      return {};
    }
    if (received == 0 || errno == ECONNRESET) {
      // Remembered so that later calls fail at once, and so that read_response and await_state can
      // tell a close from a timeout. A reset counts as a close.
      peer_closed_ = true;
      return failure{"the server closed the connection; received so far: \"" + buffer_ + "\""};
    }
    if (errno != EINTR) return failure{errno_text("recv")};
  }
}

result<std::size_t> http_client::receive_until(std::string_view marker, std::size_t from) {
  for (;;) {
    // Searching again from the same place finds a marker split between two reads, such as a
    // carriage return in one and the newline in the next. The result is an index into the whole
    // buffer.
    auto found = buffer_.find(marker, from);
    if (found != std::string::npos) return found;
    if (auto more = receive_more(); !more.ok()) return failure{more.error()};
  }
}

status http_client::receive_at_least(std::size_t size) {
  while (buffer_.size() < size) {
    if (auto more = receive_more(); !more.ok()) return more;
  }
  return {};
}

// Reads one response from the front of the buffer, receiving more as needed. The request's method
// is required because a HEAD answer has no body whatever its fields say. An interim 1xx answer is
// returned as a response of its own, so the final one takes another call. On failure the buffer is
// not cut.
result<response> http_client::read_response(std::string_view request_method) {
  auto head_end = receive_until("\r\n\r\n", 0);
  if (!head_end.ok()) return failure{head_end.error()};
  // A view into the buffer, valid only until more is received. Everything needed from it is copied
  // into the answer before that happens.
  std::string_view head(buffer_.data(), head_end.value());
  response answer;
  auto line_end = head.find("\r\n");
  answer.status_line = std::string(head.substr(0, line_end));
  auto parts = parse_status_line(answer.status_line);
  if (!parts.ok()) return failure{parts.error()};
  answer.status = parts->code;
  // A head with no CRLF inside it is a status line alone, which gives an empty field list.
  auto fields = parse_fields(line_end == std::string_view::npos ? "" : head.substr(line_end + 2));
  if (!fields.ok()) return failure{fields.error()};
  answer.fields = std::move(fields.value());

  // Skips the four bytes of the empty-line marker. From here end marks how far this response
  // reaches in the buffer.
  std::size_t body_start = head_end.value() + 4;
  std::size_t end = body_start;
  // Transfer-Encoding is examined before Content-Length and wins when both are present, as
  // HTTP/1.1 prescribes.
  auto encodings = answer.values("Transfer-Encoding");
  auto lengths = answer.values("Content-Length");
  if (has_no_body(request_method, answer.status)) {
    // The head is the whole response.
  } else if (!encodings.empty()) {
    if (encodings.back().find("chunked") == std::string::npos) {
      return failure{"unsupported Transfer-Encoding: " + encodings.back()};
    }
    answer.chunked = true;
    // With end at 0, the bytes "5\r\nhello\r\n0\r\n\r\n" run so: the size line ends at 1, end
    // moves to 3, bytes 3 to 7 are the data, end moves to 10, the zero chunk moves it to 13 and
    // the empty trailer line to 15.
    for (;;) {
      auto size_end = receive_until("\r\n", end);
      if (!size_end.ok()) return failure{size_end.error()};
      std::string_view size_line(buffer_.data() + end, size_end.value() - end);
      // A chunk extension after a semicolon is dropped: "1a;x=1" gives 26. The view must be used
      // before the next receive, which may move the buffer.
      auto size = parse_size(trim_blanks(size_line.substr(0, size_line.find(';'))), 16);
      if (!size) return failure{"malformed chunk size line: " + std::string(size_line)};
      end = size_end.value() + 2;
      if (*size == 0) break;
      // Two more than the size, so that the CRLF after the data is present for the check below.
      if (auto data = receive_at_least(end + *size + 2); !data.ok()) return failure{data.error()};
      if (buffer_.compare(end + *size, 2, "\r\n") != 0) return failure{"chunk not ended by CRLF"};
      answer.body.append(buffer_, end, *size);
      end += *size + 2;
    }
    // Trailer fields, then the empty line.
    for (;;) {
      auto trailer_end = receive_until("\r\n", end);
      if (!trailer_end.ok()) return failure{trailer_end.error()};
      bool empty_line = trailer_end.value() == end;
      end = trailer_end.value() + 2;
      if (empty_line) break;
    }
  } else if (!lengths.empty()) {
    // Repeated fields are accepted when all are equal: 5 and 5 pass, 5 and 6 fail.
    if (std::adjacent_find(lengths.begin(), lengths.end(), std::not_equal_to<>()) !=
        lengths.end()) {
      return failure{"conflicting Content-Length fields"};
    }
    auto length = parse_size(lengths.front(), 10);
    if (!length) return failure{"malformed Content-Length: " + lengths.front()};
    if (auto data = receive_at_least(body_start + *length); !data.ok())
      return failure{data.error()};
    answer.body = buffer_.substr(body_start, *length);
    end = body_start + *length;
  } else {
    answer.body_until_close = true;
    // Each success only adds to the buffer; the loop ends at the first failure, and the next check
    // tells a close, which completes the body, from a timeout or another error.
    while (receive_more().ok()) {
    }
    if (!peer_closed_) return failure{"an unframed body did not end with the connection"};
    answer.body = buffer_.substr(body_start);
    end = buffer_.size();
  }
  answer.raw = buffer_.substr(0, end);
  // Bytes after this response stay in the buffer, either for the next read_response or for
  // await_state to report as unexpected.
  buffer_.erase(0, end);
  return answer;
}

status http_client::finish_sending() {
  // Closes the sending direction alone; the server sees the end of the request stream and its
  // answer can still be read.
  if (::shutdown(fd_, SHUT_WR) != 0) return failure{errno_text("shutdown")};
  return {};
}

result<response> http_client::exchange(std::string_view request) {
  if (auto sent = send(request); !sent.ok()) return failure{sent.error()};
  // The method is the request's first word, which lets a HEAD request be read correctly without a
  // separate argument.
  return read_response(request.substr(0, request.find(' ')));
}

// Checks what an idle connection does within the given time. Bytes left from an earlier read count
// as unexpected without any waiting. Silence, or a poll that fails, is reported as open.
connection_state http_client::await_state(std::chrono::milliseconds wait) {
  if (!buffer_.empty()) return connection_state::unexpected_bytes;
  if (peer_closed_) return connection_state::closed;
  pollfd readable{fd_, POLLIN, 0};
  if (::poll(&readable, 1, int(wait.count())) <= 0) return connection_state::open;
  char chunk[4096];
  ssize_t received = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (received > 0) {
    // The bytes are kept, so a later call reports them again and read_response can still parse
    // them.
    buffer_.append(chunk, std::size_t(received));
    return connection_state::unexpected_bytes;
  }
  if (received == 0 || errno == ECONNRESET) {
    peer_closed_ = true;
    return connection_state::closed;
  }
  return connection_state::open;
}

std::string request_bytes(std::string_view method, std::string_view target, std::string_view body) {
  std::string bytes = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bytes += "Host: 127.0.0.1:8080\r\n";
  // POST and PUT announce their length even without a body, as Content-Length: 0, so the server
  // knows that none follows.
  if (!body.empty() || method == "POST" || method == "PUT") {
    bytes += "Content-Type: application/json\r\n";
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  bytes += "\r\n";
  bytes += body;
  return bytes;
}

std::string with_fields(std::string request, std::string_view fields) {
  auto line_end = request.find("\r\n");
  // The new fields go directly after the request line, ahead of Host, and must bring their own
  // CRLF. For "GET / HTTP/1.1\r\n" the line ends at 14 and the insertion is at 16.
  request.insert(line_end == std::string::npos ? request.size() : line_end + 2, fields);
  return request;
}

// ---------------------------------------------------------------------------
// Output checks

std::regex access_log_line(int status, std::string_view method, std::string_view path,
                           std::string_view client) {
  static const std::string time_stamp = R"(\d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2})";
  // Right-aligned in 13 characters; "µs" is matched byte by byte.
  static const std::string latency =
      R"( *(?:\d+(?:\.\d+)?(?:ns|µs|ms|s)|(?:\d+h)?\d+m\d+(?:\.\d+)?s))";
  std::string pattern =
      R"(\[TALLY\] )" + time_stamp + R"( \| )" + pad_left(std::to_string(status), 3) + R"( \| )" +
      latency + R"( \| )" + regex_escape(pad_left(std::string(client), 15)) + R"( \| )" +
      regex_escape(pad_right(std::string(method), 7)) + "  " + regex_escape(quoted(path));
  return std::regex(pattern);
}

// A final newline does not add an empty last line, but empty lines in between are kept: "a\n\nb\n"
// gives a, an empty line and b.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// Returns one entry for each line of the text: the wait, such as 5ms, for an accept error with the
// given cause, or the line itself marked as unexpected. Comparing the whole list thus also catches
// stray output.
std::vector<std::string> accept_error_waits(std::string_view text, std::string_view cause) {
  const std::regex notice(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: Accept error: accept tcp )"
                          R"((?:\[::\]|0\.0\.0\.0):8080: (.*); retrying in (\S+))");
  std::vector<std::string> waits;
  for (const auto& line : lines_of(text)) {
    std::smatch parts;
    // The cause is compared as plain text rather than put into the pattern, so it needs no
    // escaping.
    bool ours = std::regex_match(line, parts, notice) && parts[1].str() == cause;
    waits.push_back(ours ? parts[2].str() : "unexpected: " + line);
  }
  return waits;
}

// Counts the entries in the process's descriptor directory whose link text begins with "socket:".
// The count is a snapshot, and a directory that cannot be read gives 0.
std::size_t open_sockets(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code gone;  // a descriptor may close while it is looked at
    if (fs::read_symlink(it->path(), gone).string().starts_with("socket:") && !gone) ++count;
  }
  return count;
}

bool has_line(std::string_view text, const std::regex& pattern) {
  auto lines = lines_of(text);
  // The pattern must match a whole line; a match within a longer line does not count.
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return std::regex_match(line, pattern); });
}

// Checks the form alone: two digits pass as a day whatever their value, and the weekday is not
// compared with the date.
bool is_http_date(std::string_view value) {
  static const std::regex date(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
      R"(\d{4} \d{2}:\d{2}:\d{2} GMT)");
  return std::regex_match(value.begin(), value.end(), date);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = steady::now() + timeout;
  for (;;) {
    if (condition()) return true;
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts. The condition is thus called at least once, and must bear being called again.
    if (steady::now() >= deadline) return condition();
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace tally::blackbox
