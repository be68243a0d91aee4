#include "store/database.h"

#include <mutex>

#include <sqlite3.h>

#include "store/library_mutexes.h"
#include "store/pool.h"
#include "store/result_state.h"
#include "store/sqlite_connection.h"
#include "store/statement_state.h"

namespace store {

namespace {

// SQLite keeps allocation statistics under one process-wide mutex, which
// every request thread then queues on. Nothing reads them, so they are
// turned off before the library is first used (a no-op if it already was).
void configure_library_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    install_library_mutexes();
  });
}

}  // namespace

database::database(std::string path)
    : database(std::make_unique<sqlite_connector>(std::move(path))) {}

database::database(std::unique_ptr<const connector> source)
    : pool_(std::make_shared<pool>(std::move(source))) {
  configure_library_once();
}

database::~database() = default;

text::status database::prepare(std::string_view sql, prepared_statement& out) {
  pooled_connection* c = nullptr;
  if (text::status taken = pool_->take(c); !taken.ok()) return taken;
  connection_lease lease(*pool_, c);
  std::unique_ptr<statement> stmt;
  if (text::status compiled = c->link->compile(sql, stmt); !compiled.ok()) return compiled;
  auto state = std::make_shared<statement_state>(pool_, std::string(sql), stmt->writes());
  // Cannot fail: nobody else knows the new statement yet.
  pool_->remember(*state, c, stmt);
  out.state_ = std::move(state);
  return {};
}

text::status database::query(std::string_view sql, result_set& out) {
  pooled_connection* c = nullptr;
  if (text::status taken = pool_->take(c); !taken.ok()) return taken;
  std::unique_ptr<statement> stmt;
  if (text::status compiled = c->link->compile(sql, stmt); !compiled.ok()) {
    pool_->give_back(c);
    return compiled;
  }
  out.state_ = std::make_unique<result_state>(pool_, c, std::move(stmt));
  return {};
}

std::size_t database::open_connections() const { return pool_->open_connections(); }

}  // namespace store
