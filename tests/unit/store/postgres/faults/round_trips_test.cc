// How many round trips to the server an operation makes: a warm connection
// runs each of the service's kinds of statement in one, and a connection
// whose prepared names went missing (a pooler in transaction mode) runs
// unnamed statements, still one round trip an execution.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libpq_faults.h"
#include "postgres_scratch.h"
#include "store/database.h"
#include "store/postgres/connection.h"

namespace store {
namespace {

using tally::testing::libpq_call;
using tally::testing::postgres_scratch;
using rows = std::vector<std::vector<std::string>>;

class round_trips : public ::testing::Test {
 protected:
  void SetUp() override {
    if (postgres_scratch::server().empty()) GTEST_SKIP() << postgres_scratch::no_server;
    scratch_ = std::make_unique<postgres_scratch>(postgres_scratch::server());
    ASSERT_TRUE(scratch_->ok());
    ASSERT_TRUE(scratch_->run_sql("CREATE TABLE marks (n bigint CHECK (n > 0))"));
    db_ = std::make_unique<database>(std::make_unique<postgres_connector>(scratch_->conninfo()));
  }
  void TearDown() override { tally::testing::disarm(); }

  database& db() { return *db_; }
  rows marks() const { return scratch_->query("SELECT n FROM marks ORDER BY n"); }

  // The first column of the one row of `sql`, run through the store.
  std::string text_of(const std::string& sql) {
    prepared_statement s;
    std::string out;
    field fields[] = {&out};
    text::status read = db().prepare(sql, s);
    if (read.ok()) read = s.query_row({}, fields);
    EXPECT_TRUE(read.ok()) << sql << ": " << read.text();
    return out;
  }

 private:
  std::unique_ptr<postgres_scratch> scratch_;
  std::unique_ptr<database> db_;
};

// The operations of the service's endpoints, by their shape.
struct operation {
  const char* endpoints;
  std::function<text::status(database&)> run;
};

text::status listing(database& db) {  // getTasks, getHistory
  result_set all;
  if (text::status s = db.query("SELECT * FROM marks", all); !s.ok()) return s;
  while (all.next()) {
  }
  return all.failure();
}

text::status lookup(database& db) {  // login
  prepared_statement s;
  if (text::status prepared = db.prepare("SELECT n FROM marks WHERE n = ?", s); !prepared.ok())
    return prepared;
  std::int64_t n = 0;
  const param one[] = {std::int64_t{1}};
  field fields[] = {&n};
  return s.query_row(one, fields);
}

// Inserts `n` as the service's inserts do: prepare(), then execute().
text::status insert(database& db, std::int64_t n) {  // addTask, completeTask
  prepared_statement s;
  if (text::status prepared = db.prepare("INSERT INTO marks VALUES (?)", s); !prepared.ok())
    return prepared;
  const param value[] = {n};
  return s.execute(value);
}

text::status insertion(database& db) { return insert(db, 1); }

TEST_F(round_trips, AWarmConnectionRunsEachStatementInOne) {
  const operation operations[] = {
      {"addTask, completeTask", insertion},
      {"login", lookup},  // finds the row inserted
      {"getTasks, getHistory", listing},
  };
  for (const operation& o : operations) {
    SCOPED_TRACE(o.endpoints);
    tally::testing::reset_calls();
    ASSERT_TRUE(o.run(db()).ok());
    // Opening the connection (its settings) the first time, then preparing
    // and running.
    EXPECT_EQ(tally::testing::round_trips(), &o == operations ? 3 : 2);
    tally::testing::reset_calls();
    ASSERT_TRUE(o.run(db()).ok());
    EXPECT_EQ(tally::testing::calls(libpq_call::exec_prepared), 1);
    EXPECT_EQ(tally::testing::round_trips(), 1);
  }
  EXPECT_EQ(db().open_connections(), 1u);
}

TEST_F(round_trips, AMissingStatementNameTurnsTheConnectionToUnnamedStatements) {
  ASSERT_TRUE(insert(db(), 1).ok());
  tally::testing::lose_next_statement_name();
  text::status inserted = insert(db(), 2);
  ASSERT_TRUE(tally::testing::statement_name_lost());
  EXPECT_TRUE(inserted.ok()) << inserted.text();
  EXPECT_EQ(marks(), (rows{{"1"}, {"2"}})) << "the lost execution ran once, unnamed";

  // Each prepare checks the text unnamed, each execution is one pipeline.
  tally::testing::reset_calls();
  ASSERT_TRUE(insert(db(), 3).ok());
  EXPECT_EQ(tally::testing::calls(libpq_call::exec_prepared), 0);
  EXPECT_EQ(tally::testing::calls(libpq_call::prepare), 1);
  EXPECT_EQ(tally::testing::calls(libpq_call::pipeline_sync), 1);
  EXPECT_EQ(tally::testing::round_trips(), 2);
  EXPECT_EQ(marks(), (rows{{"1"}, {"2"}, {"3"}}));

  // Failures are as on named statements.
  EXPECT_EQ(insert(db(), -1).text(),
            "new row for relation \"marks\" violates check constraint \"marks_n_check\"");
  prepared_statement nowhere;
  EXPECT_EQ(db().prepare("SELECT * FROM nowhere", nowhere).text(),
            "relation \"nowhere\" does not exist");
  EXPECT_EQ(db().open_connections(), 1u);
}

}  // namespace
}  // namespace store
