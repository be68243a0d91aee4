// How a PostgreSQL connection meets libpq calls that fail: a command that
// got no result, or a pipeline step that failed, leaves the session in a
// state the connection cannot know, so the operation fails, the connection
// says it is unusable and the pool closes it instead of keeping it idle.
// The next operation opens a fresh connection and succeeds.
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

struct fault_case {
  const char* name;
  libpq_call call;
  // Whether the fault meets database::prepare(), which compiles on a fresh
  // connection, or the statement's execute(), whose compile goes in one
  // pipeline with the deallocation of the statement prepare() freed.
  bool meets_prepare;
  const char* failure;  // what the operation fails with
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
    db_ = std::make_unique<database>(std::make_unique<postgres_connector>(scratch_->conninfo()));
  }
  void TearDown() override { tally::testing::disarm(); }

  database& db() { return *db_; }
  std::vector<std::vector<std::string>> marks() const {
    return scratch_->query("SELECT n FROM marks ORDER BY n");
  }

 private:
  std::unique_ptr<postgres_scratch> scratch_;
  std::unique_ptr<database> db_;
};

TEST_P(connection_faults, FailTheOperationAndCloseTheConnection) {
  const fault_case& c = GetParam();
  const param first[] = {std::int64_t{1}};
  const param second[] = {std::int64_t{2}};
  prepared_statement insert;
  if (!c.meets_prepare) {
    ASSERT_TRUE(db().prepare(insert_sql, insert).ok());
    ASSERT_EQ(db().open_connections(), 1u);
  }

  tally::testing::fail_next(c.call);
  text::status failed = c.meets_prepare ? db().prepare(insert_sql, insert) : insert.execute(first);
  ASSERT_TRUE(tally::testing::fault_spent()) << "the operation never made the failing call";
  EXPECT_EQ(failed.text(), c.failure);
  EXPECT_EQ(db().open_connections(), 0u) << "the connection went back to the pool as usable";

  if (c.meets_prepare) {
    ASSERT_TRUE(db().prepare(insert_sql, insert).ok());
  }
  text::status inserted = insert.execute(second);
  EXPECT_TRUE(inserted.ok()) << inserted.text();
  EXPECT_EQ(db().open_connections(), 1u);
  EXPECT_EQ(marks(), (std::vector<std::vector<std::string>>{{"2"}}));
}

// libpq gives no result when it cannot send a command or runs out of
// memory, and then says why in the connection's message; a call made to
// fail here leaves that message empty, which reads as a lost connection.
constexpr const char* no_reason = "connection to server lost";

INSTANTIATE_TEST_SUITE_P(
    , connection_faults,
    ::testing::Values(
        fault_case{"prepare_gets_no_result", libpq_call::prepare, true, no_reason},
        fault_case{"execution_gets_no_result", libpq_call::exec_prepared, false, no_reason},
        fault_case{"deallocation_not_sent", libpq_call::send_query_params, false, no_reason},
        fault_case{"pipelined_prepare_not_sent", libpq_call::send_prepare, false, no_reason},
        fault_case{"pipeline_not_synced", libpq_call::pipeline_sync, false, no_reason},
        fault_case{"pipeline_not_left", libpq_call::exit_pipeline_mode, false,
                   "cannot exit pipeline mode while busy"}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return info.param.name; });

}  // namespace
}  // namespace store
