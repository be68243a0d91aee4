// The store's tests that hold for every engine run once on a SQLite file and
// once on a scratch PostgreSQL database: the fixture's parameter says which.
// Each test sets up its tables through the engine's own client, as the
// databases the service meets are made outside it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "postgres_scratch.h"
#include "store/database.h"
#include "store/postgres/connection.h"
#include "store/sqlite/connection.h"
#include "store_fixture.h"

namespace store::testing {

enum class engine { sqlite, postgres };

inline std::string engine_name(const ::testing::TestParamInfo<engine>& info) {
  return info.param == engine::sqlite ? "sqlite" : "postgres";
}

class engine_test : public store_test, public ::testing::WithParamInterface<engine> {
 protected:
  void SetUp() override {
    store_test::SetUp();
    if (on_postgres()) {
      std::string server = tally::testing::postgres_scratch::server();
      if (server.empty()) GTEST_SKIP() << tally::testing::postgres_scratch::no_server;
      scratch_ = std::make_unique<tally::testing::postgres_scratch>(server);
      ASSERT_TRUE(scratch_->ok());
    }
  }

  bool on_postgres() const { return GetParam() == engine::postgres; }

  // The text that the engine of this run gives.
  const char* per_engine(const char* sqlite, const char* postgres) const {
    return on_postgres() ? postgres : sqlite;
  }

  // Runs `sql` (any number of statements) through a client of the test's own.
  void run_sql(const std::string& sql) const {
    if (on_postgres()) {
      ASSERT_TRUE(scratch_->run_sql(sql));
    } else {
      store_test::run_sql(sql);
    }
  }

  // A new handle on the test's database; opens nothing yet. On PostgreSQL
  // its pool follows `postgres_rules`, the service's unless given.
  std::unique_ptr<database> open_database(pool_rules postgres_rules = postgres_pool_rules) const {
    if (on_postgres()) {
      return std::make_unique<database>(
          std::make_unique<postgres_connector>(conninfo(), postgres_rules));
    }
    return std::make_unique<database>(sqlite_file(db_path()));
  }

  const std::string& conninfo() const { return scratch_->conninfo(); }
  tally::testing::postgres_scratch& scratch() const { return *scratch_; }

 private:
  std::unique_ptr<tally::testing::postgres_scratch> scratch_;
};

}  // namespace store::testing
