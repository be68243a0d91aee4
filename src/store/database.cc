/*
 * Takes a connection from the pool, compiles the text on it and hands both to a handle's state: a
 * statement_text for prepare(), a result_state for query(). Each state also shares the pool, and
 * the handle's old state is replaced only after compiling has succeeded.
 */
#include "store/database.h"

#include "store/pool.h"
#include "store/result_state.h"
#include "store/statement_text.h"

namespace store {

database::database(std::unique_ptr<const connector> source)
    : pool_(std::make_shared<pool>(std::move(source))) {}

database::~database() = default;

text::status database::prepare(std::string_view sql, prepared_statement& out) {
  connection* c = nullptr;
  if (text::status taken = pool_->take(c); !taken.ok()) return taken;
  std::unique_ptr<statement> stmt;
  // Nothing owns `c` yet, so this path has to give it back itself.
  if (text::status compiled = c->compile(sql, stmt); !compiled.ok()) {
    pool_->give_back(c);
    return compiled;
  }
  const bool writes = stmt->writes();
  // A write that queues runs on whichever connection leads the writers'
  // turn, so this one is of no use to it.
  if (writes && pool_->writes() != nullptr) {
    // The statement must be gone before its connection is given back, as another thread may then
    // take it. The statement_text below gets null for both.
    stmt.reset();
    pool_->give_back(c);
    c = nullptr;
  }
  out.state_ = std::make_shared<statement_text>(pool_, std::string(sql), writes, c, std::move(stmt));
  return {};
}

text::status database::query(std::string_view sql, result_set& out) {
  connection* c = nullptr;
  if (text::status taken = pool_->take(c); !taken.ok()) return taken;
  std::unique_ptr<statement> stmt;
  if (text::status compiled = c->compile(sql, stmt); !compiled.ok()) {
    pool_->give_back(c);
    return compiled;
  }
  out.state_ = std::make_unique<result_state>(pool_, c, std::move(stmt));
  return {};
}

std::size_t database::open_connections() const { return pool_->open_connections(); }

}  // namespace store
