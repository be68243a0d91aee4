// What a client sends on one connection, through the real connection code and
// the service's route table: head parsing, bodies (chunked, Expect: 100-
// continue, drained), pipelining, the handlers, the store and the static files.
//
// Input: the first byte is the size of the pieces the bytes are written in
// (0: all at once), so that the connection meets partial reads; the rest is
// the byte stream. The writer waits for each piece to be read before it sends
// the next, then shuts its side down; another thread reads and discards the
// answers, so neither side can block the other. The connection itself is
// served on the fuzzer's thread.
//
// Start-up mirrors main(), inside a temporary directory holding a small
// database made from database/schema.sql and a tiny front end, removed at
// exit. Nothing listens: the connection is one end of a socketpair. Since the
// working directory changes, give the fuzzer absolute paths (corpus,
// -artifact_prefix); with -jobs its fuzz-<n>.log files land in that directory.
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/init.h"
#include "app/routes.h"
#include "app/settings.h"
#include "frame/console/run_mode.h"
#include "frame/http/connection.h"
#include "frame/page/page.h"
#include "frame/server/service.h"
#include "temporary_directory.h"

namespace {
namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;

constexpr std::size_t max_pieces = 16;

frame::service* http = nullptr;
boost::asio::io_context* io = nullptr;
sqlite3* fixture_db = nullptr;       // the harness's own handle on the database
long long fixture_data_version = 0;  // changes when the service commits

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "request_fuzz: %s\n", what.c_str());
  std::abort();
}

void exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(fixture_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    fail("sqlite: " + std::string(error ? error : "?"));
  }
}

long long data_version() {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(fixture_db, "PRAGMA data_version", -1, &stmt, nullptr);
  long long version = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return version;
}

// Plain-text passwords, which the service still accepts, keep logins cheap.
void make_database() {
  fs::create_directory("database");
  if (sqlite3_open("database/data.db", &fixture_db) != SQLITE_OK) fail("cannot open database");
  std::ifstream schema(TALLY_SOURCE_DIR "/database/schema.sql");
  std::stringstream text;
  text << schema.rdbuf();
  if (text.str().empty()) fail("cannot read database/schema.sql");
  exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;");
  exec(text.str());
  exec(
      "INSERT INTO users (name, password, role) VALUES ('alex', 'alex-demo', 'admin'),"
      " ('sam', 'sam-demo', 'player');"
      "INSERT INTO activities (name, points) VALUES ('Run', 10), ('Read', 5);"
      "INSERT INTO history VALUES (1, 1, '2024-01-02 10:00:00', 10),"
      " (2, 2, '2024-01-03T11:30:00+02:00', 5);");
  fixture_data_version = data_version();
}

// Inserts of one input must not slow down or change the next one.
void restore_rows() {
  if (data_version() == fixture_data_version) return;
  exec("DELETE FROM activities WHERE id > 2; DELETE FROM history WHERE rowid > 2;");
  fixture_data_version = data_version();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void make_frontend() {
  // Every file directly under ./frontend is parsed as a template, and a
  // directory there would stop start-up.
  fs::create_directory("frontend");
  write_file("frontend/index.html",
             "<!doctype html><title>t</title><p title=\"{{.}}\">{{.}}</p>"
             "<script>var d = {{.}};</script>\n");
  write_file("frontend/style.css", "body { color: black; }\n");
  write_file("frontend/a.txt", "0123456789abcdefghijklmnopqrstuvwxyz\n");
  // Longer than the response buffer: sent chunked, or delimited by close.
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + " of a longer file\n";
  write_file("frontend/big.txt", lines);
}

// The run's working directory, removed when the process exits.
void enter_work_directory() {
  static tally::testing::temporary_directory work_dir("request-fuzz-");
  if (!work_dir.made()) fail(work_dir.failure());
  fs::current_path(work_dir.path());
}

// Sends `data` in pieces of `piece` bytes (0: at once), each once the
// previous one has been read or a moment has passed, then ends the stream.
void send_all(int fd, const std::uint8_t* data, std::size_t size, std::size_t piece) {
  std::size_t pieces = 0;
  while (size > 0) {
    std::size_t n = (piece == 0 || ++pieces >= max_pieces) ? size : std::min(piece, size);
    ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) break;  // the connection closed early
    data += sent;
    size -= static_cast<std::size_t>(sent);
    if (size == 0) break;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    int unread = 0;
    while (ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  ::shutdown(fd, SHUT_WR);
}

void discard_all(int fd) {
  char scratch[16 * 1024];
  while (::recv(fd, scratch, sizeof scratch, 0) > 0) {
  }
}

// A thread kept for the whole run that does one job per input, so that
// inputs cost no thread start (nor the sanitizers' records of dead threads).
class helper {
 public:
  explicit helper(std::function<void()> job) : job_(std::move(job)), thread_([this] { loop(); }) {}
  void start() { go_.release(); }
  void wait() { done_.acquire(); }

 private:
  [[noreturn]] void loop() {
    for (;;) {
      go_.acquire();
      job_();
      done_.release();
    }
  }
  std::function<void()> job_;
  std::binary_semaphore go_{0}, done_{0};
  std::thread thread_;
};

// The client's side of the connection of the current input.
struct client_job {
  int fd = -1;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t piece = 0;
} client;

helper* writer = nullptr;
helper* reader = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  // The access log goes to standard output; the fuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence stdout");
  enter_work_directory();
  make_database();
  make_frontend();

  frame::apply_settings(app::settings);
  frame::set_run_mode(frame::run_mode::test);
  app::init();
  http = new frame::service(app::settings);
  app::add_api_routes(*http);
  frame::load_page_templates(app::settings.template_directory, app::settings.template_pattern);
  app::add_page_routes(*http, app::settings.static_url_prefix);
  io = new boost::asio::io_context;
  writer = new helper([] { send_all(client.fd, client.data, client.size, client.piece); });
  reader = new helper([] { discard_all(client.fd); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0];
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair failed");
  client = {fds[0], data + 1, size - 1, piece};
  tcp::socket server(*io, tcp::v4(), fds[1]);

  writer->start();
  reader->start();
  frame::serve_connection(http->routes(), http->contexts(), std::move(server));
  writer->wait();
  reader->wait();
  ::close(client.fd);
  restore_rows();
  return 0;
}
