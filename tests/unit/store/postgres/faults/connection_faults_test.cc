// How a PostgreSQL connection meets libpq calls that fail: a command that
// got no result, or a pipeline step that failed, leaves the session in a
// state the connection cannot know, so the operation fails, the connection
// says it is unusable and the pool closes it instead of keeping it idle.
// The next operation opens a fresh connection and succeeds. The pipelines
// are those of a prepare that deallocates a name, and of an execution of
// an unnamed statement.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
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

constexpr const char* insert_sql = "INSERT INTO marks VALUES (?)";

// What the connection has been through before the fault meets it.
enum class history {
  fresh,
  // Its statement cache (one text here) overflowed, so the next prepare
  // deallocates the text that left, in one pipeline with the prepare.
  cache_overflowed,
  // A prepared name went missing, so it runs unnamed statements, each
  // execution a pipeline of one.
  names_lost,
};

struct fault_case {
  const char* name;
  libpq_call call;
  history before;
  // Whether the fault meets database::prepare() or the statement's execute().
  bool meets_prepare;
  // What the operation fails with; null where it has run all the same,
  // the fault meeting it after the server's answer.
  const char* failure;
};

// For the test's output: the case's name, not its bytes.
void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

class connection_faults : public ::testing::TestWithParam<fault_case> {
 protected:
  void SetUp() override {
    if (postgres_scratch::server().empty()) GTEST_SKIP() << postgres_scratch::no_server;
    scratch_ = std::make_unique<postgres_scratch>(postgres_scratch::server());
    ASSERT_TRUE(scratch_->ok());
    ASSERT_TRUE(scratch_->run_sql("CREATE TABLE marks (n bigint)"));
    db_ = std::make_unique<database>(
        std::make_unique<postgres_connector>(scratch_->conninfo(), postgres_pool_rules,
                                             /*cached=*/1));
  }
  void TearDown() override { tally::testing::disarm(); }

  database& db() { return *db_; }
  std::vector<std::vector<std::string>> marks() const {
    return scratch_->query("SELECT n FROM marks ORDER BY n");
  }

  // Takes the connection through `before`, on statements of its own, each
  // released before the next is prepared, so that all use one connection.
  void live_through(history before) {
    switch (before) {
      case history::fresh:
        return;
      case history::cache_overflowed:
        for (const char* sql : {"SELECT 1", "SELECT 2"}) {
          prepared_statement select;
          ASSERT_TRUE(db().prepare(sql, select).ok());
        }
        return;
      case history::names_lost:
        prepared_statement select;
        ASSERT_TRUE(db().prepare("SELECT 1", select).ok());
        tally::testing::lose_next_statement_name();
        ASSERT_TRUE(select.execute({}).ok());
        ASSERT_TRUE(tally::testing::statement_name_lost());
        return;
    }
  }

 private:
  std::unique_ptr<postgres_scratch> scratch_;
  std::unique_ptr<database> db_;
};

TEST_P(connection_faults, FailTheOperationAndCloseTheConnection) {
  const fault_case& c = GetParam();
  const param first[] = {std::int64_t{1}};
  const param second[] = {std::int64_t{2}};
  live_through(c.before);
  ASSERT_EQ(db().open_connections(), c.before == history::fresh ? 0u : 1u);
  prepared_statement insert;
  if (!c.meets_prepare) {
    ASSERT_TRUE(db().prepare(insert_sql, insert).ok());
    ASSERT_EQ(db().open_connections(), 1u);
  }

  tally::testing::fail_next(c.call);
  text::status failed = c.meets_prepare ? db().prepare(insert_sql, insert) : insert.execute(first);
  ASSERT_TRUE(tally::testing::fault_spent()) << "the operation never made the failing call";
  if (c.failure != nullptr) {
    EXPECT_EQ(failed.text(), c.failure);
  } else {
    EXPECT_TRUE(failed.ok()) << failed.text();
  }
  EXPECT_EQ(db().open_connections(), 0u) << "the connection went back to the pool as usable";

  if (c.meets_prepare) {
    ASSERT_TRUE(db().prepare(insert_sql, insert).ok());
  }
  text::status inserted = insert.execute(second);
  EXPECT_TRUE(inserted.ok()) << inserted.text();
  EXPECT_EQ(db().open_connections(), 1u);
  using rows = std::vector<std::vector<std::string>>;
  const rows inserted_rows = c.failure != nullptr ? rows{{"2"}} : rows{{"1"}, {"2"}};
  EXPECT_EQ(marks(), inserted_rows);
}

// libpq gives no result when it cannot send a command or runs out of
// memory, and then says why in the connection's message; a call made to
// fail here leaves that message empty, which reads as a lost connection.
constexpr const char* no_reason = "connection to server lost";

INSTANTIATE_TEST_SUITE_P(
    , connection_faults,
    ::testing::Values(
        fault_case{"prepare_gets_no_result", libpq_call::prepare, history::fresh, true,
                   no_reason},
        fault_case{"execution_gets_no_result", libpq_call::exec_prepared, history::fresh, false,
                   no_reason},
        fault_case{"deallocation_not_sent", libpq_call::send_query_params,
                   history::cache_overflowed, true, no_reason},
        fault_case{"pipelined_prepare_not_sent", libpq_call::send_prepare,
                   history::cache_overflowed, true, no_reason},
        fault_case{"pipeline_not_synced", libpq_call::pipeline_sync, history::cache_overflowed,
                   true, no_reason},
        fault_case{"pipeline_not_left", libpq_call::exit_pipeline_mode,
                   history::cache_overflowed, true, "cannot exit pipeline mode while busy"},
        fault_case{"unnamed_prepare_gets_no_result", libpq_call::prepare, history::names_lost,
                   true, no_reason},
        fault_case{"unnamed_execution_not_sent", libpq_call::send_query_params,
                   history::names_lost, false, no_reason},
        fault_case{"unnamed_execution_not_synced", libpq_call::pipeline_sync,
                   history::names_lost, false, no_reason},
        fault_case{"unnamed_execution_not_left", libpq_call::exit_pipeline_mode,
                   history::names_lost, false, nullptr}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return info.param.name; });

}  // namespace
}  // namespace store
