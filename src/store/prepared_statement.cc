#include "store/connection.h"
#include "store/database.h"
#include "store/pool.h"
#include "store/scan.h"
#include "store/statement_state.h"

namespace store {
namespace {

// The statement of `s` on `c`, compiled there first if it has not been.
text::status statement_on(statement_state& s, pooled_connection* c, statement*& out) {
  if (text::status known = s.pool->compiled_on(s, c, out); !known.ok() || out != nullptr)
    return known;
  std::unique_ptr<statement> compiled;
  if (text::status made = c->link->compile(s.sql, compiled); !made.ok()) return made;
  statement* made = compiled.get();
  // Fails when released while we compiled; the new statement is then freed.
  if (text::status kept = s.pool->remember(s, c, compiled); !kept.ok()) return kept;
  out = made;
  return {};
}

// Runs `use(stmt)` on a connection of its own, which goes back to the pool
// on every way out; a statement that writes, in its turn on the writers'
// connection where the engine has writers queue.
template <typename Use>
text::status run_on_connection(statement_state& s, Use use) {
  if (s.pool->released(s)) return closed_statement();  // before opening anything
  auto on = [&](pooled_connection* c) -> text::status {
    statement* stmt = nullptr;
    if (text::status found = statement_on(s, c, stmt); !found.ok()) return found;
    return use(*stmt);
  };
  if (write_queue* writers = s.pool->writes(); writers != nullptr && s.writes)
    return writers->run(on);
  pooled_connection* c = nullptr;
  if (text::status taken = s.pool->take(c); !taken.ok()) return taken;
  connection_lease lease(*s.pool, c);
  return on(c);
}

// A failed execution leaves the statement reset and without bindings.
text::status fail_execution(statement& stmt, text::status failure) {
  stmt.reset();
  stmt.clear_bindings();
  return failure;
}

}  // namespace

statement_state::~statement_state() { pool->release(*this); }

prepared_statement::prepared_statement(prepared_statement&&) noexcept = default;
prepared_statement& prepared_statement::operator=(prepared_statement&&) noexcept = default;
prepared_statement::~prepared_statement() = default;  // the state releases itself

text::status prepared_statement::execute(std::span<const param> params) {
  if (!state_) return closed_statement();
  return run_on_connection(*state_, [&](statement& stmt) -> text::status {
    if (text::status bound = stmt.bind(params); !bound.ok()) return fail_execution(stmt, bound);
    bool on_row = false;
    if (text::status stepped = stmt.step(on_row); !stepped.ok())
      return fail_execution(stmt, stepped);
    // Reset at once, so that a statement that yields rows holds no read lock.
    stmt.reset();
    return {};
  });
}

text::status prepared_statement::query_row(std::span<const param> params,
                                           std::span<const field> fields) {
  if (!state_) return closed_statement();
  return run_on_connection(*state_, [&](statement& stmt) -> text::status {
    if (text::status bound = stmt.bind(params); !bound.ok()) return fail_execution(stmt, bound);
    bool on_row = false;
    if (text::status stepped = stmt.step(on_row); !stepped.ok())
      return fail_execution(stmt, stepped);
    if (!on_row) {
      stmt.reset();
      return text::status::failure(std::string(no_rows_text));
    }
    text::status read = store::read_row(stmt, fields);
    stmt.reset();  // the result is released; further rows are never read
    return read;
  });
}

void prepared_statement::release() {
  if (state_) state_->pool->release(*state_);
}

}  // namespace store
