// The test fixture shared by the black-box tests: one working directory and
// one running service per test, with the checks every answer must pass.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace tally::blackbox {

// The activity catalogue as most tests need it.
inline constexpr std::string_view activities_schema =
    "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "points INTEGER NOT NULL);\n";

// A fixture database of `schema` followed by `statements` (rows, mostly).
database_sql fixture_sql(std::string_view schema, std::string_view statements = {});

// The catalogue of the one task "Run" for 5 points, and its GET /getTasks body.
database_sql one_task();
inline constexpr std::string_view one_task_listing = R"({
    "tasks": [
        {
            "tid": 1,
            "name": "Run",
            "points": 5
        }
    ]
})";

// The body of POST /addTask for the task "Run" for 5 points.
inline const std::string task_body = R"({"name":"Run","points":5})";

// The header fields, apart from Date, of a JSON answer with `body`.
std::vector<std::string> json_fields(std::string_view body);
// The header fields, apart from Date, of an answer whose Content-Type the
// server derived from the text `body`.
std::vector<std::string> derived_text_fields(std::string_view body);

// Expects `answer` to be exactly `status_line`, the header fields `fields`
// ("Name: value", in any order) plus one Date, and `body`.
void expect_answer(const response& answer, std::string_view status_line,
                   std::vector<std::string> fields, std::string_view body);

// Writes `text` to the file `path`, replacing what it held.
status write_text_file(const std::filesystem::path& path, std::string_view text);

// One entry of ./frontend: a file holding `text`, or, when `name` ends in
// "/", an empty directory of that name.
struct front_end_entry {
  std::string name;
  std::string text = {};
};

// Makes root/frontend a directory holding exactly `entries` and nothing else
// (so the index.html of prepare_workdir stays only when it is listed).
status write_front_end(const std::filesystem::path& root,
                       const std::vector<front_end_entry>& entries);

// Changes a prepared working directory before the service starts there
// (front-end files added, replaced or removed, files beside them).
using workdir_arrangement = std::function<status(const std::filesystem::path& workdir)>;

// Expects the standard error of `svc` to hold no report of a sanitizer the
// service may be built with (a data race, a memory error, undefined
// behaviour).
void expect_no_sanitizer_report(const service& svc);

class service_test : public ::testing::Test {
 protected:
  // Prepares the working directory as `db` says and starts the service in
  // it; a fatal test failure when either fails. With a `user`, the working
  // directory is opened to others and the service runs as that user (the test
  // must run as root). Call through ASSERT_NO_FATAL_FAILURE.
  void start_service(const database_fixture& db, std::optional<std::string> mode = std::nullopt,
                     std::optional<unprivileged_user> user = std::nullopt);
  // As above, started as `options` say (a terminal as standard output, TERM).
  void start_service(const database_fixture& db, const start_options& options);
  // As above, with `arrange` run on the prepared working directory before the
  // service starts; a failure it returns is a fatal test failure.
  void start_service(const database_fixture& db, const start_options& options,
                     const workdir_arrangement& arrange);

  // Opens a connection to the service; a fatal failure when it cannot.
  // Call through ASSERT_NO_FATAL_FAILURE.
  void connect(std::optional<http_client>& client);

  // Sends `request` on a fresh connection (or on `client`) and reads one
  // answer. A failure to do so is a test failure and gives an empty
  // response. Every answer must carry exactly one Date field.
  response exchange(std::string_view request);
  response exchange(http_client& client, std::string_view request);

  // The rows of `sql` on the fixture database; a test failure gives none.
  rows query(std::string_view sql);

  // Expects the access-log line of a request to appear on standard output.
  void expect_log_line(int status, std::string_view method, std::string_view path);

  // Sends GET `path`, which has no route, on a fresh connection (or on
  // `client`) and waits for its access-log line: a marker behind which the
  // log lines of the requests sent before it on that connection stand.
  void log_a_marker(std::string_view path = "/nowhere");
  void log_a_marker(http_client& client, std::string_view path = "/nowhere");

  // Logs a marker and expects its line to be the only line on standard
  // output (in release mode, where that carries access-log lines only).
  void expect_only_the_next_request_logged();
  void expect_only_the_next_request_logged(http_client& client);

  // Every test ends with the service still running and no sanitizer report
  // on its standard error.
  void TearDown() override;

  const std::filesystem::path& workdir() const { return dir_->path(); }
  service& running_service() { return *service_; }

 private:
  std::optional<temp_dir> dir_;
  std::optional<service> service_;  // declared after dir_: stops before it is removed
};

}  // namespace tally::blackbox
