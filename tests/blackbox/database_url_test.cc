// TALLY_DATABASE_URL chooses the store: unset or empty, the SQLite file; a
// libpq connection string, that PostgreSQL database. A value libpq cannot
// parse stops start-up with status 2. Nothing is opened at start-up, so a
// server that cannot be reached, or goes away and comes back, fails the
// requests of meanwhile and nothing else.
#include <cstdio>
#include <optional>
#include <string>

#include "service_fixture.h"

#ifndef TALLY_SOURCE_DIR
#error "TALLY_SOURCE_DIR must name the source tree the service was built from"
#endif

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;
using testing::postgres_scratch;

const std::string listing = request_bytes("GET", "/getTasks");
const std::string insert = request_bytes("POST", "/addTask", R"({"name":"Swim","points":3})");
const std::string login = request_bytes("POST", "/login", R"({"name":"ann","password":"x"})");

// ---------------------------------------------------------------------------
// A value that is no connection string. Each holds a password, which the
// fatal message must not repeat: libpq's reason quotes the words it
// stumbled on, and the message leaves such quotations out.

struct malformed_case {
  const char* label;
  const char* url;
  const char* reason;  // libpq's, its quotations left out
};

const malformed_case malformed_cases[] = {
    {"word_without_value", "password=hunter2 nonsense",
     R"(missing "=" after "..." in connection info string)"},
    {"unknown_key", "password=hunter2 colour=blue", R"(invalid connection option "...")"},
    {"unterminated_quote", "password='hunter2",
     "unterminated quoted string in connection info string"},
    {"uri_with_open_bracket", "postgresql://tally:hunter2@[",
     R"(end of string reached when looking for matching "]" in IPv6 host address in URI: "...")"},
};

void PrintTo(const malformed_case& c, std::ostream* out) { *out << c.label; }

class malformed_url : public ::testing::TestWithParam<malformed_case> {};

TEST_P(malformed_url, stops_start_up_with_status_2_and_keeps_the_password) {
  const auto& c = GetParam();
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  ASSERT_TRUE(prepare_workdir(dir->path(), one_task()).ok());
  start_options options;
  options.database_url = c.url;

  auto run = run_to_exit(dir->path(), options);

  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 2) << run->ending << "; standard error:\n" << run->stderr_text;
  const auto lines = lines_of(run->stderr_text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "[TALLY] [FATAL] TALLY_DATABASE_URL is no PostgreSQL connection string: " +
                std::string(c.reason));
  EXPECT_EQ(run->stderr_text.find("hunter2"), std::string::npos) << run->stderr_text;
  EXPECT_EQ(run->stdout_text.find("hunter2"), std::string::npos) << run->stdout_text;
}

INSTANTIATE_TEST_SUITE_P(values, malformed_url, ::testing::ValuesIn(malformed_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------

class database_url : public service_test {
 protected:
  // Starts the service with TALLY_DATABASE_URL set to `url` and no
  // ./database directory. Call through ASSERT_NO_FATAL_FAILURE.
  void start_on(const std::string& url) {
    start_options options;
    options.mode = "release";
    options.database_url = url;
    start_service(no_database_dir{}, options);
  }

  // Expects a listing, an insert and a login to fail as when the database
  // cannot be reached: 500, 304, 500.
  void expect_unreachable() {
    EXPECT_EQ(exchange(listing).status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(exchange(insert).status_line, "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(exchange(login).status_line, "HTTP/1.1 500 Internal Server Error");
  }
};

TEST_F(database_url, empty_value_keeps_the_sqlite_file) {
  start_options options;
  options.database_url = "";
  ASSERT_NO_FATAL_FAILURE(start_service(one_task(), options));

  auto answer = exchange(listing);

  expect_answer(answer, "HTTP/1.1 200 OK", json_fields(one_task_listing), one_task_listing);
}

// The socket directory does not exist: every connection attempt fails at once.
TEST_F(database_url, unreachable_server_fails_each_request_and_the_service_stays) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  const std::string socket_dir = (dir->path() / "no-server").string();
  ASSERT_NO_FATAL_FAILURE(start_on("host=" + socket_dir + " user=tally dbname=tally"));

  expect_unreachable();

  auto& svc = running_service();
  const std::string reason = "connection to server on socket \"" + socket_dir +
                             "/.s.PGSQL.5432\" failed: No such file or directory";
  EXPECT_TRUE(wait_until([&] { return svc.stderr_text().find(reason) != std::string::npos; }))
      << "standard error:\n"
      << svc.stderr_text();
  EXPECT_NE(svc.stderr_text().find("[Recovery] "), std::string::npos) << svc.stderr_text();
}

// A PostgreSQL server of the test's own in `dir`, made and run by
// scripts/postgres-server.sh, for a test that stops and starts it. Stopped
// on destruction.
class private_server {
 public:
  explicit private_server(fs::path dir) : dir_(std::move(dir)) {}
  ~private_server() { (void)script("stop"); }
  private_server(const private_server&) = delete;
  private_server& operator=(const private_server&) = delete;

  // Starts the server, making its cluster the first time; gives its
  // connection string.
  result<std::string> start() { return script("start", "fsync=off"); }
  status stop() {
    auto stopped = script("stop");
    if (!stopped.ok()) return failure{stopped.error()};
    return {};
  }

 private:
  // The standard output of the script, without its last line feed.
  result<std::string> script(std::string_view action, std::string_view settings = {}) {
    std::string command = "bash '" TALLY_SOURCE_DIR "/scripts/postgres-server.sh' " +
                          std::string(action) + " '" + dir_.string() + "' " + std::string(settings);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return failure{"cannot run " + command};
    std::string output;
    char chunk[256];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
      output.append(chunk, got);
    }
    if (::pclose(pipe) != 0) return failure{command + " failed; its output: " + output};
    if (output.ends_with('\n')) output.pop_back();
    return output;
  }

  fs::path dir_;
};

// The shared test server cannot be stopped under the other tests: this
// test stops and starts one of its own.
TEST_F(database_url, server_stopped_and_started_again_serves_the_same_service) {
  if (postgres_scratch::server().empty()) GTEST_SKIP() << postgres_scratch::no_server;
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  private_server server(dir->path());
  auto started = server.start();
  ASSERT_TRUE(started.ok()) << started.error();
  postgres_scratch db(started.value());
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db.run_sql(shipped_schema().postgres));
  ASSERT_NO_FATAL_FAILURE(start_on(db.conninfo()));
  ASSERT_EQ(exchange(insert).status_line, "HTTP/1.1 200 OK");

  auto stopped = server.stop();
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  expect_unreachable();
  auto again = server.start();
  ASSERT_TRUE(again.ok()) << again.error();

  const std::string body = R"({
    "tasks": [
        {
            "tid": 1,
            "name": "Swim",
            "points": 3
        }
    ]
})";
  expect_answer(exchange(listing), "HTTP/1.1 200 OK", json_fields(body), body);
  EXPECT_EQ(exchange(insert).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(db.query("SELECT count(*) FROM activities"), (rows{{"2"}}));
}

}  // namespace
}  // namespace tally::blackbox
