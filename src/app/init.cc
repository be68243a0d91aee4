#include "app/init.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/settings.h"
#include "frame/console/fatal.h"
#include "frame/console/run_mode.h"
#include "store/postgres/connection.h"
#include "store/sqlite/connection.h"
#include "text/count.h"

namespace app {
namespace {

// Never destroyed: request threads may still be using it when the process
// ends, and the operating system releases its files and locks.
store::database* handle = nullptr;

// The SQLite connections' lock-wait budget: the service's own, unless a test
// gives one in test mode (settings.h).
std::chrono::milliseconds sqlite_lock_wait() {
  const char* value = std::getenv(test_lock_wait_variable);
  if (value == nullptr || *value == '\0' || frame::current_run_mode() != frame::run_mode::test) {
    return store::busy_budget;
  }
  std::optional<std::uint64_t> ms = text::parse_count(value);
  if (!ms || *ms > std::uint64_t(std::chrono::milliseconds::max().count())) {
    frame::fatal_startup_failure(std::string(test_lock_wait_variable) +
                                 " is no whole number of milliseconds above 0: " + value);
  }
  return std::chrono::milliseconds(*ms);
}

// The PostgreSQL server named by the database URL variable, or, when it is
// unset or empty, the SQLite file.
store::database* make_database() {
  const char* url = std::getenv(database_url_variable);
  if (url == nullptr || *url == '\0') {
    return new store::database(store::sqlite_file(sqlite_database_path, sqlite_lock_wait()));
  }
  if (text::status parsed = store::check_conninfo(url); !parsed.ok()) {
    frame::fatal_startup_failure(std::string(database_url_variable) +
                                 " is no PostgreSQL connection string: " + parsed.text());
  }
  return new store::database(std::make_unique<store::postgres_connector>(url));
}

}  // namespace

void init() { handle = make_database(); }

store::database& db() { return *handle; }

}  // namespace app
