// The test fixture shared by the black-box tests: one working directory and
// one running service per test, with the checks every answer must pass. A
// test runs on the SQLite file, or, through its parameter, once on each of
// the two engines the service can store in (PostgreSQL also through a
// transaction pooler in front of the server).
#pragma once

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "harness.h"
#include "postgres_scratch.h"

namespace tally::blackbox {

// Where the service stores: the SQLite file ./database/data.db, or a
// PostgreSQL database named by TALLY_DATABASE_URL, which the service reaches
// directly or through the test run's pgbouncer in transaction or in session
// mode (the test itself reaches the database directly either way).
enum class engine { sqlite, postgres, pgbouncer_transaction, pgbouncer_session };

// The enumerator's name: "sqlite", "postgres", "pgbouncer_transaction", ...
std::string_view engine_name(engine e);
void PrintTo(engine e, std::ostream* out);

// SQL written for each engine, where the two dialects differ (key columns,
// types, triggers, functions such as typeof).
struct engine_sql {
  std::string sqlite;
  std::string postgres = {};  // none for a fixture of SQLite's alone
};

// A fixture database of `schema` in each engine's SQL followed by `rows`, SQL
// that both engines run alike.
engine_sql fixture_sql(const engine_sql& schema, std::string_view rows = {});

// The tables of database/schema.sql and database/postgres/schema.sql, which
// the service is shipped with.
engine_sql shipped_schema();

// The activity catalogue as most tests need it.
inline constexpr std::string_view activities_schema =
    "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "points INTEGER NOT NULL);\n";

// A fixture database of `schema` followed by `statements` (rows, mostly).
database_sql fixture_sql(std::string_view schema, std::string_view statements = {});

// A catalogue table: the key column that each engine fills in on insert,
// then `sqlite_columns` or `postgres_columns`.
engine_sql activities_with(std::string_view sqlite_columns, std::string_view postgres_columns);

// The activity catalogue alone, on each engine: activities_schema, and the
// table of database/postgres/schema.sql.
inline const engine_sql activities_table = activities_with(
    "name TEXT NOT NULL, points INTEGER NOT NULL", "name text NOT NULL, points bigint NOT NULL");

// The completion history on each engine, its time column admitting NULL, for
// rows that cannot be read.
inline const engine_sql history_table = {
    "CREATE TABLE history (uid INTEGER NOT NULL, taskid INTEGER NOT NULL, time TEXT, "
    "pointsGained INTEGER NOT NULL);\n",
    "CREATE TABLE history (uid bigint NOT NULL, taskid bigint NOT NULL, time text, "
    "pointsGained bigint NOT NULL);\n"};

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

// A client of a burst held behind a lock (held_clients.h): connects, waits
// on `start` until every client has connected, then asks for the listing.
result<response> listing_after(std::barrier<>& start);
// Expects each of `answers` to be the one task's listing, 200.
void expect_one_task_listings(const std::vector<result<response>>& answers);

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

  // Makes a fresh database of the test's engine by that engine's SQL of `db`
  // and starts the service on it: on SQLite in ./database/data.db as above;
  // on PostgreSQL in a scratch database of its own (after `db`, each identity
  // key counts on from the largest key, as SQLite's row ids do), named to the
  // service by TALLY_DATABASE_URL, with no ./database directory at all.
  void start_service(const engine_sql& db, std::optional<std::string> mode = std::nullopt);
  void start_service(const engine_sql& db, start_options options);

  // Sets the engine of the calls above and of query() and run_on_database()
  // (SQLite unless a test says otherwise). For PostgreSQL without a server
  // to use (TALLY_TEST_POSTGRES unset), or through a pgbouncer the run does
  // not have (TALLY_TEST_PGBOUNCER_TRANSACTION or _SESSION unset), the test
  // skips. Call from SetUp().
  void use_engine(engine e);
  engine test_engine() const { return engine_; }
  // `sqlite` or `postgres`, whichever the test's engine reads.
  std::string_view for_engine(std::string_view sqlite, std::string_view postgres) const {
    return engine_ == engine::sqlite ? sqlite : postgres;
  }

  // Opens a connection to the service; a fatal failure when it cannot.
  // Call through ASSERT_NO_FATAL_FAILURE.
  void connect(std::optional<http_client>& client);

  // Sends `request` on a fresh connection (or on `client`) and reads one
  // answer. A failure to do so is a test failure and gives an empty
  // response. Every answer must carry exactly one Date field.
  response exchange(std::string_view request);
  response exchange(http_client& client, std::string_view request);

  // The rows of `sql` on the fixture database, SQLite's or PostgreSQL's text
  // form of each value and NULL as "NULL"; a test failure gives none.
  rows query(std::string_view sql);

  // Runs `sql` on the fixture database through a connection of the test's
  // own, beside the service's.
  status run_on_database(std::string_view sql);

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
  // The connection string of the database of a test that started the
  // service on PostgreSQL.
  const std::string& database_conninfo() const { return scratch_->conninfo(); }

 private:
  engine engine_ = engine::sqlite;
  std::optional<testing::postgres_scratch> scratch_;
  std::optional<temporary_directory> dir_;
  std::optional<service> service_;  // declared last: stops before the rest goes
};

// A test that runs once on each engine: a TEST_P of a fixture derived from
// this, instantiated with each_engine and engine_names. `Base` is
// service_test or a fixture derived from it.
template <typename Base = service_test>
class engine_test_of : public Base, public ::testing::WithParamInterface<engine> {
 protected:
  void SetUp() override { this->use_engine(this->GetParam()); }
};
using engine_test = engine_test_of<>;

// Transaction mode is the pooler's mode that takes the most from a client:
// what works through it works through session mode too.
inline const auto each_engine =
    ::testing::Values(engine::sqlite, engine::postgres, engine::pgbouncer_transaction);

// The service through pgbouncer in session mode alone: a few endpoints'
// tests check that mode.
inline const auto pgbouncer_session_only = ::testing::Values(engine::pgbouncer_session);

// The name of an engine_test's instance: the engine's.
std::string engine_names(const ::testing::TestParamInfo<engine>& info);

// The cases of a table, each run once on each engine (or on the engines the
// table is instantiated with): a TEST_P of a fixture derived from this,
// instantiated with on_each_engine(cases) and engine_case_names.
template <typename Case, typename Base = service_test>
class engine_case_test : public Base,
                         public ::testing::WithParamInterface<std::tuple<engine, Case>> {
 protected:
  void SetUp() override { this->use_engine(std::get<0>(this->GetParam())); }
  const Case& the_case() const { return std::get<1>(this->GetParam()); }
};

// Every case of `cases` on each engine.
template <typename Cases>
auto on_each_engine(const Cases& cases) {
  return ::testing::Combine(each_engine, ::testing::ValuesIn(cases));
}

// Every case of `cases`, on SQLite alone: what the other engine does not
// have (declared types that decide a value's form, a file's locks).
template <typename Cases>
auto on_sqlite_only(const Cases& cases) {
  return ::testing::Combine(::testing::Values(engine::sqlite), ::testing::ValuesIn(cases));
}

// Every case of `cases`, on PostgreSQL alone (directly and through the
// transaction pooler): its own refusals and failures.
template <typename Cases>
auto on_postgres_only(const Cases& cases) {
  return ::testing::Combine(::testing::Values(engine::postgres, engine::pgbouncer_transaction),
                            ::testing::ValuesIn(cases));
}

// Every case of `cases`, through pgbouncer in session mode alone.
template <typename Cases>
auto on_pgbouncer_session(const Cases& cases) {
  return ::testing::Combine(pgbouncer_session_only, ::testing::ValuesIn(cases));
}

// Names an instance of an engine_case_test: the case's `name_member`, "_",
// the engine's name ("empty_table_lists_null_postgres").
template <auto name_member>
struct engine_case_names {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<engine, Case>>& info) const {
    return std::string(std::get<1>(info.param).*name_member) + "_" +
           std::string(engine_name(std::get<0>(info.param)));
  }
};

}  // namespace tally::blackbox
