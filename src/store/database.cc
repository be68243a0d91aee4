#include "store/database.h"

#include <sqlite3.h>

#include "store/connection.h"
#include "store/pool.h"
#include "store/result_state.h"
#include "store/statement_state.h"

namespace store {

database::database(std::string path) : pool_(std::make_shared<pool>(std::move(path))) {}

database::~database() = default;

status database::prepare(std::string_view sql, prepared_statement& out) {
  connection* c = nullptr;
  if (status taken = pool_->take(c); !taken.ok()) return taken;
  connection_lease lease(*pool_, c);
  sqlite3_stmt* stmt = nullptr;
  if (status compiled = compile_statement(c->handle, sql, stmt); !compiled.ok()) return compiled;
  auto state = std::make_shared<statement_state>(pool_, std::string(sql));
  // Cannot fail: nobody else knows the new statement yet.
  pool_->remember(*state, c, stmt);
  out.state_ = std::move(state);
  return {};
}

status database::query(std::string_view sql, result_set& out) {
  connection* c = nullptr;
  if (status taken = pool_->take(c); !taken.ok()) return taken;
  sqlite3_stmt* stmt = nullptr;
  if (status compiled = compile_statement(c->handle, sql, stmt); !compiled.ok()) {
    pool_->give_back(c);
    return compiled;
  }
  out.state_ = std::make_unique<result_state>(pool_, c, stmt);
  return {};
}

std::size_t database::open_connections() const { return pool_->open_connections(); }

}  // namespace store
