#include "app/init.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "app/settings.h"
#include "frame/console/fatal.h"
#include "store/postgres/connection.h"
#include "store/sqlite/connection.h"

namespace app {
namespace {

// Never destroyed: request threads may still be using it when the process
// ends, and the operating system releases its files and locks.
store::database* handle = nullptr;

// The PostgreSQL server named by the database URL variable, or, when it is
// unset or empty, the SQLite file.
store::database* make_database() {
  const char* url = std::getenv(database_url_variable);
  if (url == nullptr || *url == '\0') return new store::database(store::sqlite_file(sqlite_database_path));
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
