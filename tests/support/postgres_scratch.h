// A PostgreSQL database of its own for one test, on the server that the
// test run provides: ctest's fixture "postgres" starts one in the build tree
// (scripts/postgres-server.sh) and hands its connection string to the tests
// that need it in TALLY_TEST_POSTGRES. A test binary run by hand has no such
// variable, and its PostgreSQL cases skip:
//
//   if (postgres_scratch::server().empty()) GTEST_SKIP() << postgres_scratch::no_server;
//   postgres_scratch db(postgres_scratch::server());
//   ASSERT_TRUE(db.ok());
//   ASSERT_TRUE(db.run_sql("CREATE TABLE ...; INSERT INTO ..."));
//   ... the code under test connects with db.conninfo() ...
//
// The constructor creates a database whose name no other scratch database of
// the run has (the process id and a counter); the destructor drops it, ending
// whatever sessions are still connected to it. A failure to create, query or
// drop the database is a GoogleTest failure of the running test carrying the
// server's message, so create, use and destroy the object inside a test;
// run_sql() hands its failure back for the test to assert on. Each call opens a connection of
// its own and closes it again; one object is used from one thread at a time.
// Header-only: the unit and the black-box tests include it alike.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tally::testing {

class postgres_scratch {
 public:
  // Why a PostgreSQL case skips when server() is empty.
  static constexpr const char* no_server =
      "TALLY_TEST_POSTGRES is unset: the PostgreSQL cases need the server that ctest starts "
      "for them (fixture \"postgres\")";

  // The libpq connection string of the test run's server, from
  // TALLY_TEST_POSTGRES; empty when it is unset or empty.
  static std::string server() {
    const char* value = std::getenv("TALLY_TEST_POSTGRES");
    return value ? value : "";
  }

  // Creates the database on the server that `server_conninfo` (any libpq
  // connection string) reaches. When that fails, ok() is false and the test
  // has failed.
  explicit postgres_scratch(std::string server_conninfo) : server_(std::move(server_conninfo)) {
    std::string name =
        "tally_test_" + std::to_string(::getpid()) + "_" + std::to_string(next_number()++);
    auto made = with_dbname(server_, name, conninfo_);
    if (made) made = run_on(server_, "CREATE DATABASE " + name);
    if (!made) {
      ADD_FAILURE() << made.message();
      return;
    }
    name_ = std::move(name);
  }

  // Drops the database, ending the sessions still connected to it.
  ~postgres_scratch() {
    if (!ok()) return;
    auto dropped = run_on(server_, "DROP DATABASE " + name_ + " WITH (FORCE)");
    if (!dropped) ADD_FAILURE() << dropped.message();
  }

  postgres_scratch(const postgres_scratch&) = delete;
  postgres_scratch& operator=(const postgres_scratch&) = delete;

  // Whether the database was made.
  bool ok() const { return !name_.empty(); }

  // The database's name: lower-case letters, digits and underscores.
  const std::string& name() const { return name_; }

  // The server's connection string in key=value form, its dbname replaced
  // by this database's name.
  const std::string& conninfo() const { return conninfo_; }

  // This database on the way to the server that `route_conninfo` gives (a
  // pooler in front of it): that connection string in key=value form, its
  // dbname replaced by this database's name. A failure is a test failure
  // and gives an empty string.
  std::string conninfo_through(const std::string& route_conninfo) const {
    std::string conninfo;
    auto made = with_dbname(route_conninfo, name_, conninfo);
    if (!made) ADD_FAILURE() << made.message();
    return conninfo;
  }

  // Runs `sql`, any number of statements separated by semicolons, in one
  // call (one implicit transaction unless `sql` says otherwise). A failure
  // carries the server's message; stop the test on it with
  // ASSERT_TRUE(db.run_sql(...)).
  [[nodiscard]] ::testing::AssertionResult run_sql(std::string_view sql) const {
    return run_on(conninfo_, std::string(sql));
  }

  // The rows of the one statement `sql`, each value in the server's text
  // form and NULL as the text "NULL". A failure is a test failure and gives
  // no rows.
  std::vector<std::vector<std::string>> query(std::string_view sql) const {
    std::vector<std::vector<std::string>> rows;
    auto ran = run_on(conninfo_, std::string(sql), [&rows](const PGresult* result) {
      for (int row = 0; row < PQntuples(result); ++row) {
        auto& values = rows.emplace_back();
        for (int column = 0; column < PQnfields(result); ++column) {
          values.emplace_back(PQgetisnull(result, row, column) ? "NULL"
                                                               : PQgetvalue(result, row, column));
        }
      }
    });
    if (!ran) ADD_FAILURE() << ran.message();
    return rows;
  }

 private:
  using connection_ptr = std::unique_ptr<PGconn, decltype(&PQfinish)>;
  using result_ptr = std::unique_ptr<PGresult, decltype(&PQclear)>;

  static std::atomic<unsigned>& next_number() {
    static std::atomic<unsigned> number{0};
    return number;
  }

  // Sets `out` to the connection string `conninfo` with `name` as dbname.
  static ::testing::AssertionResult with_dbname(const std::string& conninfo,
                                                const std::string& name, std::string& out) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (options == nullptr) {
      auto failed = ::testing::AssertionFailure() << "no connection string: " << conninfo << ": "
                                                  << (error ? error : "out of memory");
      PQfreemem(error);
      return failed;
    }
    std::string parts;
    for (auto* option = options; option->keyword != nullptr; ++option) {
      if (option->val == nullptr || std::string_view(option->keyword) == "dbname") continue;
      parts += std::string(option->keyword) + "=" + quoted(option->val) + " ";
    }
    PQconninfoFree(options);
    out = parts + "dbname=" + name;
    return ::testing::AssertionSuccess();
  }

  // A value of a key=value connection string, between single quotes.
  static std::string quoted(std::string_view value) {
    std::string text = "'";
    for (char c : value) {
      if (c == '\'' || c == '\\') text += '\\';
      text += c;
    }
    return text + "'";
  }

  // Runs `sql` on a connection of its own to `conninfo`, and hands the
  // result to `read` when the server ran it. A failure to connect or a
  // refused statement comes back with the server's message.
  static ::testing::AssertionResult run_on(const std::string& conninfo, const std::string& sql,
                                           const std::function<void(const PGresult*)>& read = {}) {
    connection_ptr connection(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
      return ::testing::AssertionFailure() << "cannot connect to PostgreSQL (" << conninfo
                                           << "): " << PQerrorMessage(connection.get());
    }
    // Notices (a dropped table's dependants, an identifier cut short) are
    // the fixture's own business; keep them off the test's output.
    constexpr auto ignore_notice = [](void*, const char*) {};
    PQsetNoticeProcessor(connection.get(), ignore_notice, nullptr);
    result_ptr result(PQexec(connection.get(), sql.c_str()), &PQclear);
    auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      return ::testing::AssertionFailure()
             << "PostgreSQL refused the SQL: " << PQerrorMessage(connection.get()) << sql;
    }
    if (read) read(result.get());
    return ::testing::AssertionSuccess();
  }

  std::string server_;
  std::string conninfo_;
  std::string name_;  // empty until the database exists
};

}  // namespace tally::testing
