// The service's sessions on a PostgreSQL server: as many as requests inside
// the database at once, and at most two kept once they are done, so that a
// burst does not use up the server's connections for good.
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "held_clients.h"
#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// A session of the test's own that holds an ACCESS EXCLUSIVE lock on a
// table, so that every statement of another session on it waits, until
// release() or destruction rolls the transaction back.
class table_lock {
 public:
  // Fails with the server's message when it cannot connect or lock.
  static result<table_lock> take(const std::string& conninfo, std::string_view table) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> session(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (PQstatus(session.get()) != CONNECTION_OK) {
      return failure{std::string("cannot connect: ") + PQerrorMessage(session.get())};
    }
    const std::string sql = "BEGIN; LOCK TABLE " + std::string(table) + " IN ACCESS EXCLUSIVE MODE";
    PGresult* locked = PQexec(session.get(), sql.c_str());
    bool ok = PQresultStatus(locked) == PGRES_COMMAND_OK;
    PQclear(locked);
    if (!ok) return failure{std::string("cannot lock: ") + PQerrorMessage(session.get())};
    return table_lock(session.release());
  }

  table_lock(table_lock&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
  table_lock& operator=(table_lock&&) = delete;
  ~table_lock() { release(); }

  // The server process of the holding session.
  int backend_pid() const { return PQbackendPID(session_); }

  // Rolls back and closes the session; later calls do nothing.
  void release() {
    if (session_ == nullptr) return;
    PQclear(PQexec(session_, "ROLLBACK"));
    PQfinish(std::exchange(session_, nullptr));
  }

 private:
  explicit table_lock(PGconn* session) : session_(session) {}

  PGconn* session_ = nullptr;
};

class postgres_pool : public service_test {
 protected:
  void SetUp() override { use_engine(engine::postgres); }

  // How many sessions on the test's database are neither the lock's
  // (`lock_pid`) nor the one asking: the service's.
  std::size_t service_sessions(int lock_pid) {
    auto found = query(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
        "AND pid <> pg_backend_pid() AND pid <> " +
        std::to_string(lock_pid));
    return found.empty() ? 0 : std::stoul(found.front().front());
  }
};

// The lock holds every request of the burst inside the database at once, so
// each must have a session of its own; once they are done, at most two
// stay open.
TEST_F(postgres_pool, burst_opens_a_session_per_request_and_keeps_two) {
  constexpr std::size_t clients = 32;
  ASSERT_NO_FATAL_FAILURE(start_service(
      fixture_sql(activities_table, "INSERT INTO activities VALUES (1, 'Run', 5);"), "release"));
  auto taken = table_lock::take(database_conninfo(), "activities");
  ASSERT_TRUE(taken.ok()) << taken.error();
  std::optional<table_lock> lock(std::move(taken.value()));
  const int lock_pid = lock->backend_pid();

  auto burst = tally::testing::burst_behind_lock(
      clients, listing_after, [&] { return service_sessions(lock_pid); }, [&] { lock.reset(); });

  ASSERT_NO_FATAL_FAILURE(expect_one_task_listings(burst.answers));
  EXPECT_EQ(burst.most_open, clients) << "sessions of the service during the burst";
  std::size_t still_open = 0;
  EXPECT_TRUE(wait_until([&] { return (still_open = service_sessions(lock_pid)) <= 2; }))
      << still_open << " sessions of the service stay open";
}

}  // namespace
}  // namespace tally::blackbox
