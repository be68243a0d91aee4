// Fixture library of the black-box tests: a temporary working directory, the
// fixture database in it, the built service started there as a child process,
// and a raw HTTP/1.1 client for 127.0.0.1:8080 that reports the exact bytes.
//
// Failures are values: every operation that can fail returns a result or a
// status carrying the text of what went wrong, and the test decides.
// Nothing here is thread-safe: each object is driven from one thread at a
// time, though a test may run clients of its own on threads of their own.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "temporary_directory.h"

struct sqlite3;

namespace tally::blackbox {

using namespace std::chrono_literals;
using tally::testing::temporary_directory;

// ---------------------------------------------------------------------------
// Failures as values.

// The text of a failed operation.
struct failure {
  std::string text;
};

// A value of type T, or the failure that prevented it.
template <typename T>
class [[nodiscard]] result {
 public:
  result(T value) : state_(std::move(value)) {}
  result(failure f) : state_(std::move(f)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  // Callers check ok() first.
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Empty when ok().
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<failure>(state_).text;
  }

 private:
  std::variant<T, failure> state_;
};

// Success, or the text of a failure.
class [[nodiscard]] status {
 public:
  status() = default;
  status(failure f) : failed_(true), error_(std::move(f.text)) {}

  bool ok() const { return !failed_; }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

// ---------------------------------------------------------------------------
// Working directory and fixture database.

// A fresh directory under /tmp, removed with all it holds when the object is
// destroyed (see temporary_directory.h). /tmp rather than $TMPDIR: a service
// started as the unprivileged user must be able to enter it, which a
// per-user TMPDIR (mode 0700) would not let it.
result<temporary_directory> make_temp_dir();

// What ./database of the working directory holds when the service starts.
struct no_database_dir {};     // no ./database directory at all
struct empty_database_dir {};  // ./database exists and holds no file
struct database_sql {          // ./database/data.db made by running `sql`
  std::string sql;
};
struct database_bytes {  // ./database/data.db holding exactly `bytes`
  std::string bytes;
};
using database_fixture =
    std::variant<no_database_dir, empty_database_dir, database_sql, database_bytes>;

// The database file of a working directory: root/database/data.db.
std::filesystem::path database_file(const std::filesystem::path& root);

// Prepares `root` as the service's working directory: ./frontend with a
// minimal page template "index.html" (start-up stops without one) and
// ./database as `db` says.
status prepare_workdir(const std::filesystem::path& root, const database_fixture& db);

// Lets every user traverse `root` and the directories below it and read the
// files there (modes 0755 and 0644), as a service started as another user
// needs; writing stays the owner's.
status open_to_others(const std::filesystem::path& root);

// Runs `sql` (any number of statements) on the SQLite file `file`, creating
// the file when it is missing.
status run_sql(const std::filesystem::path& file, std::string_view sql);

// The rows of the one statement `sql` run on the existing SQLite file `file`,
// each value in SQLite's text form and NULL as the text "NULL".
using rows = std::vector<std::vector<std::string>>;
result<rows> query_rows(const std::filesystem::path& file, std::string_view sql);

// Whom an exclusive_lock keeps out of the file: every other connection
// (BEGIN EXCLUSIVE), or only the other writers (BEGIN IMMEDIATE), while
// readers go on reading.
enum class locked_out { everyone, writers };

// A connection of the test's own that holds SQLite's lock on an existing
// database file: no other connection, of this process or another, reads or
// writes the file (with locked_out::writers: writes it) until release()
// or destruction rolls the transaction back. Move-only; use from one thread.
class exclusive_lock {
 public:
  // Fails with SQLite's message when the file cannot be opened or locked.
  static result<exclusive_lock> take(const std::filesystem::path& file,
                                     locked_out whom = locked_out::everyone);

  exclusive_lock(exclusive_lock&& other) noexcept;
  exclusive_lock& operator=(exclusive_lock&&) = delete;
  exclusive_lock(const exclusive_lock&) = delete;
  exclusive_lock& operator=(const exclusive_lock&) = delete;
  ~exclusive_lock();

  // Rolls back and closes the connection; later calls do nothing.
  void release();

 private:
  explicit exclusive_lock(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;  // null once released or moved from
};

// ---------------------------------------------------------------------------
// The service process.

// The unprivileged user and group a service may run as in place of the test's
// own (by default nobody and nogroup), so that file modes bind it even when
// the tests run as root. Starting a service as another user needs root.
struct unprivileged_user {
  uid_t uid = 65534;
  gid_t gid = 65534;
};

// How a service is started: the run mode and what else differs from the
// plain start.
struct start_options {
  std::optional<std::string> mode = {};  // TALLY_MODE; left unset when empty
  // TALLY_DATABASE_URL, the PostgreSQL database in place of the SQLite file;
  // left unset when empty.
  std::optional<std::string> database_url = {};
  std::optional<unprivileged_user> user = {};  // run as this user (needs root)
  std::optional<std::string> term = {};        // TERM; left unset when empty
  // TALLY_MAX_BODY_BYTES, set as given (the empty text too) when present.
  std::optional<std::string> max_body_bytes = {};
  // TALLY_LOCK_WAIT_MS, the test-only lock-wait budget in milliseconds (read
  // in test mode alone), set as given when present.
  std::optional<std::string> lock_wait_ms = {};
  // Further variables of the service's environment, each "NAME=value" (the
  // pool's settings, say).
  std::vector<std::string> environment = {};
  // Standard output is the slave side of a pseudo-terminal, with output
  // processing off (no line feed becomes CR LF), so the service sees a
  // terminal; the harness copies what arrives into the standard output file.
  bool stdout_on_terminal = false;
  // The soft and the hard limit on open files (RLIMIT_NOFILE), both set
  // before the service starts so that it cannot raise the soft one.
  std::optional<rlim_t> open_file_limit = {};
  // The soft limit alone, below the hard one the harness has.
  std::optional<rlim_t> soft_open_file_limit = {};
  // The soft and the hard limit on tasks (RLIMIT_NPROC: the processes and
  // threads of the service's real user, counted over the whole system), set
  // after the change of user. The kernel spares root, so it binds only with
  // a `user`; give that user no other task, or they count too.
  std::optional<rlim_t> task_limit = {};
};

// A running build of the service (TALLY_BINARY), started in a working
// directory with an environment of PATH alone plus TALLY_MODE,
// TALLY_DATABASE_URL, TERM, TALLY_MAX_BODY_BYTES, TALLY_LOCK_WAIT_MS and the
// further variables when the options give them (so by default TERM is unset
// and the access log is never coloured), and the sanitizers'
// ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS when the tests have them.
// Standard output and standard error go to files in the working directory,
// readable while the service runs and after it ends; the working directory
// must outlive the service. Destruction stops it (SIGTERM, then SIGKILL after
// two seconds) and reaps it; the service also dies with the test process.
// Move-only.
class service {
 public:
  // Returns once 127.0.0.1:8080 accepts connections. Fails, with the captured
  // standard error, when the service ends or does not listen within
  // `ready_timeout`, and at once when port 8080 is already taken.
  static result<service> start(const std::filesystem::path& workdir, const start_options& options,
                               std::chrono::milliseconds ready_timeout = 5s);
  static result<service> start(const std::filesystem::path& workdir,
                               std::optional<std::string> mode,
                               std::chrono::milliseconds ready_timeout = 5s);
  // As start(), with the service's process running as `user` and no
  // supplementary groups. The caller makes the working directory usable by
  // that user (open_to_others); the output files are opened before the
  // switch, so the service writes them whatever their modes.
  static result<service> start_as(const unprivileged_user& user,
                                  const std::filesystem::path& workdir,
                                  std::optional<std::string> mode,
                                  std::chrono::milliseconds ready_timeout = 5s);

  service(service&& other) noexcept;
  service& operator=(service&&) = delete;
  service(const service&) = delete;
  service& operator=(const service&) = delete;
  ~service();

  std::string stdout_text() const;
  std::string stderr_text() const;

  // The service's process id while it runs; -1 once it has been reaped.
  pid_t pid() const { return pid_; }

  // How the process ended ("exited with status 1", "killed by signal 11"),
  // or nothing while it runs. Reaps it when it has ended.
  std::optional<std::string> ended();

 private:
  service(pid_t pid, std::filesystem::path out, std::filesystem::path err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  void stop();

  pid_t pid_ = -1;  // -1 once reaped or moved from
  std::optional<std::string> ending_;
  std::filesystem::path out_;
  std::filesystem::path err_;
  std::thread terminal_copier_;  // stdout_on_terminal: copies until the service is gone
};

// How a run of the service to its end went.
struct exit_report {
  int exit_code = -1;  // the exit status, or -1 when a signal ended it
  std::string ending;  // "exited with status 2", "killed by signal 9"
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the service as service::start does, without waiting for the port, until
// it ends. Fails when it still runs after `timeout`; it is then killed.
result<exit_report> run_to_exit(const std::filesystem::path& workdir,
                                std::optional<std::string> mode,
                                std::chrono::milliseconds timeout = 5s);
result<exit_report> run_to_exit(const std::filesystem::path& workdir, const start_options& options,
                                std::chrono::milliseconds timeout = 5s);

// Whether something accepts TCP connections on 127.0.0.1:8080 right now.
bool port_8080_accepts();

// ---------------------------------------------------------------------------
// The raw HTTP client.

struct header_field {
  std::string name;   // as received
  std::string value;  // without the white space around it
};

// One HTTP response as received.
struct response {
  std::string status_line;           // "HTTP/1.1 404 Not Found", no CRLF
  int status = 0;                    // 0 when nothing was received
  std::vector<header_field> fields;  // in the order received, duplicates kept
  std::string body;                  // decoded when chunked
  bool chunked = false;              // the body came with chunked coding
  bool body_until_close = false;     // no framing: the body ended with the connection
  std::string raw;                   // every byte of the response, as received

  // The values of the fields named `name` (ASCII case ignored), in order.
  std::vector<std::string> values(std::string_view name) const;
  // Every field as "Name: value", sorted, leaving out those named `skip`
  // (ASCII case ignored).
  std::vector<std::string> field_lines_without(std::string_view skip) const;
};

// What an idle connection shows: nothing (open), its end, or bytes that no
// request asked for.
enum class connection_state { open, closed, unexpected_bytes };

// How long a connection the server ends may take to close on a loaded
// machine: await_state() returns as soon as it closes; its own default of
// 300 ms is for a connection that must stay open.
inline constexpr std::chrono::milliseconds closing_wait = std::chrono::seconds(2);
std::ostream& operator<<(std::ostream& out, connection_state state);

// A TCP connection to 127.0.0.1:8080. Move-only; closes on destruction.
// Every read waits at most `timeout` for the next bytes.
class http_client {
 public:
  static result<http_client> connect(std::chrono::milliseconds timeout = 5s);

  http_client(http_client&& other) noexcept;
  http_client& operator=(http_client&&) = delete;
  http_client(const http_client&) = delete;
  http_client& operator=(const http_client&) = delete;
  ~http_client();

  // Writes exactly `bytes`.
  status send(std::string_view bytes);

  // Reads exactly one response: the head, then the body by chunked coding,
  // by Content-Length or until the connection ends. A response to HEAD and a
  // 1xx, 204 or 304 response has no body. Bytes after it stay for the next.
  result<response> read_response(std::string_view request_method);

  // Ends the sending side (a TCP half-close): the server reads the end of
  // the stream after the bytes sent so far, while answers can still arrive.
  status finish_sending();

  // send(), then read_response() with the method that begins `request`.
  result<response> exchange(std::string_view request);

  // Waits up to `wait` for what the server does next on the connection.
  connection_state await_state(std::chrono::milliseconds wait = 300ms);

 private:
  http_client(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  status receive_more();
  result<std::size_t> receive_until(std::string_view marker, std::size_t from);
  status receive_at_least(std::size_t size);

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buffer_;  // received, not yet consumed
  bool peer_closed_ = false;
};

// The bytes of a request: request line, "Host: 127.0.0.1:8080", and for a
// body or a POST or PUT a JSON Content-Type and Content-Length, then the body.
std::string request_bytes(std::string_view method, std::string_view target,
                          std::string_view body = {});

// `request` with `fields` (header lines, each ending in CRLF, or any bytes at
// all) put right after its request line.
std::string with_fields(std::string request, std::string_view fields);

// ---------------------------------------------------------------------------
// Output checks.

// The access-log line, without colour, of a request with `method` and
// (decoded) `path`, holding printable ASCII only, that ended with `status`,
// from `client`:
//   [TALLY] 2026/12/20 - 22:40:01 | 200 |     123.4µs |       127.0.0.1 | GET      "/getTasks"
std::regex access_log_line(int status, std::string_view method, std::string_view path,
                           std::string_view client = "127.0.0.1");

// The lines of `text`, split at line feeds, the line feed removed.
std::vector<std::string> lines_of(std::string_view text);

// The wait in each accept-error notice of `text`, in order, such as "5ms":
// the notices whose error, after the listener, is `cause` (such as
// "accept4: too many open files"). Every line must be such a notice; another
// line gives "unexpected: " and it.
std::vector<std::string> accept_error_waits(std::string_view text, std::string_view cause);

// How many sockets the process `pid` has open now: its listener and its
// connections.
std::size_t open_sockets(pid_t pid);

// Whether some whole line of `text` matches `pattern`.
bool has_line(std::string_view text, const std::regex& pattern);

// Whether `value` is an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
bool is_http_date(std::string_view value);

// Asks `condition` every 10 ms until it holds or `timeout` has passed;
// returns its last answer.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3s);

}  // namespace tally::blackbox
