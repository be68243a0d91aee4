// A prepared statement over connections that reach no database: a request
// takes one connection and compiles once, unless its statement queues for
// the writers' turn; the kept connection serves one operation at a time and
// goes back only when none runs on it.
#include <gtest/gtest.h>

#include <thread>

#include "fake_connector.h"
#include "store/database.h"

namespace store {
namespace {

TEST(prepared_statement, ARequestTakesOneConnectionOnceUnlessItQueuesToWrite) {
  struct example {
    const char* sql;
    int connections_taken;  // by prepare(), two execute() and a query_row()
    int compiles;
  };
  const example examples[] = {
      {"SELECT 1", 1, 1},
      // A queued write: checked on a connection of its own, then compiled
      // on the writers' connection each time.
      {"INSERT INTO t VALUES (1)", 4, 4},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.sql);
    // No connection is kept idle, so that opens count takes.
    testing::fake_server server;
    database db(std::make_unique<testing::fake_connector>(server, 0));
    prepared_statement s;
    ASSERT_TRUE(db.prepare(e.sql, s).ok());
    EXPECT_TRUE(s.execute({}).ok());
    EXPECT_TRUE(s.execute({}).ok());
    EXPECT_EQ(s.query_row({}, {}).text(), no_rows_text);
    EXPECT_EQ(server.opened, e.connections_taken);
    EXPECT_EQ(server.compiled, e.compiles);
    s.release();
    EXPECT_EQ(server.open_now, 0) << "the statement's connection went back";
  }
}

// No connection is kept idle, so that opens count takes.
class prepared_statement_test : public ::testing::Test {
 protected:
  database& db() { return db_; }
  testing::fake_server& server() { return server_; }

 private:
  testing::fake_server server_;
  database db_{std::make_unique<testing::fake_connector>(server_, 0)};
};

TEST_F(prepared_statement_test, AnOperationThatFindsTheKeptConnectionBusyTakesItsOwn) {
  prepared_statement select;
  ASSERT_TRUE(db().prepare("SELECT 1", select).ok());
  server().hold_steps();
  std::jthread first([&] { EXPECT_TRUE(select.execute({}).ok()); });
  ASSERT_TRUE(server().steps_waiting(1));
  std::jthread second([&] { EXPECT_TRUE(select.execute({}).ok()); });
  ASSERT_TRUE(server().steps_waiting(2)) << "the second waited for the first's connection";
  EXPECT_EQ(server().opened, 2);
  EXPECT_EQ(server().compiled, 2);
  server().let_steps_go();
  first.join();
  second.join();
  EXPECT_EQ(server().open_now, 1) << "the second's went back; the kept one stays";
}

TEST_F(prepared_statement_test, ReleaseGivesTheKeptConnectionBackOnceItsOperationEnds) {
  prepared_statement select;
  ASSERT_TRUE(db().prepare("SELECT 1", select).ok());
  server().hold_steps();
  std::jthread running([&] { EXPECT_TRUE(select.execute({}).ok()); });
  ASSERT_TRUE(server().steps_waiting(1));
  select.release();
  EXPECT_EQ(server().open_now, 1) << "closed under the running operation";
  EXPECT_EQ(select.execute({}).text(), "sql: statement is closed");
  server().let_steps_go();
  running.join();
  EXPECT_EQ(server().open_now, 0);
  EXPECT_EQ(server().opened, 1);
}

}  // namespace
}  // namespace store
