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

// The count that the setting `variable` gives, no larger than `most`;
// `fallback` when it is unset or empty.
std::uint64_t count_setting(const char* variable, std::uint64_t most, std::uint64_t fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return fallback;
  std::optional<std::uint64_t> count = text::parse_count(value);
  if (!count || *count > most) {
    frame::fatal_startup_failure(std::string(variable) + " is no whole number from 1 to " +
                                 std::to_string(most) + ": " + value);
  }
  return *count;
}

// A limit in seconds that the setting `variable` gives in place of `fallback`.
store::pool_rules::duration seconds_setting(const char* variable,
                                            store::pool_rules::duration fallback) {
  // A billion seconds (31 years) is as good as forever, and keeps the
  // pool's clock arithmetic far from overflowing.
  constexpr std::uint64_t most = 1'000'000'000;
  auto fallback_seconds = std::chrono::duration_cast<std::chrono::seconds>(fallback).count();
  return std::chrono::seconds(count_setting(variable, most, std::uint64_t(fallback_seconds)));
}

// The rules of the pool of sessions with a PostgreSQL server: the store's,
// with the settings in their place.
store::pool_rules postgres_pool_rules() {
  store::pool_rules rules = store::postgres_pool_rules;
  // One thread serves each connection of the frame, and each takes at most
  // one session: more sessions than a million threads would be idle.
  rules.most_open = count_setting(database_pool_variable, 1'000'000, rules.most_open);
  rules.idle_limit = seconds_setting(database_idle_variable, rules.idle_limit);
  rules.age_limit = seconds_setting(database_age_variable, rules.age_limit);
  return rules;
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
  return new store::database(std::make_unique<store::postgres_connector>(url, postgres_pool_rules()));
}

}  // namespace

void init() { handle = make_database(); }

store::database& db() { return *handle; }

}  // namespace app
