#include "store/database.h"

#include "store/pool.h"
#include "store/result_state.h"
#include "store/statement_state.h"

namespace store {

database::database(std::unique_ptr<const connector> source)
    : pool_(std::make_shared<pool>(std::move(source))) {}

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
