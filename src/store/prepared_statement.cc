#include <sqlite3.h>

#include "store/bind.h"
#include "store/busy_wait.h"
#include "store/connection.h"
#include "store/database.h"
#include "store/pool.h"
#include "store/scan.h"
#include "store/sqlite_failure.h"
#include "store/statement_state.h"

namespace store {
namespace {

// The statement of `s` on `c`, compiled there first if it has not been.
text::status statement_on(statement_state& s, connection* c, sqlite3_stmt*& out) {
  if (text::status known = s.pool->compiled_on(s, c, out); !known.ok() || out != nullptr)
    return known;
  if (text::status compiled = compile_statement(c->handle, s.sql, out); !compiled.ok())
    return compiled;
  if (text::status kept = s.pool->remember(s, c, out); !kept.ok()) {
    sqlite3_finalize(out);  // released while we compiled
    return kept;
  }
  return {};
}

// Runs `use(stmt)` on a connection of its own, which goes back to the pool
// on every way out; a statement that writes, in its turn on the writers'
// connection.
template <typename Use>
text::status run_on_connection(statement_state& s, Use use) {
  if (s.pool->released(s)) return closed_statement();  // before opening anything
  auto on = [&](connection* c) -> text::status {
    sqlite3_stmt* stmt = nullptr;
    if (text::status found = statement_on(s, c, stmt); !found.ok()) return found;
    return use(stmt);
  };
  // A statement that writes runs in its turn among this process's writers,
  // on the connection they share (write_queue.h).
  if (s.writes) return s.pool->writes().run(on);
  connection* c = nullptr;
  if (text::status taken = s.pool->take(c); !taken.ok()) return taken;
  connection_lease lease(*s.pool, c);
  return on(c);
}

// Resetting a stepped statement ends its transaction and lets go of its
// locks, which a connection of this process may be waiting for.
void end_statement(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  signal_statement_end();
}

// A failed execution leaves the statement reset and without bindings.
text::status fail_execution(sqlite3_stmt* stmt, text::status failure) {
  end_statement(stmt);
  sqlite3_clear_bindings(stmt);
  return failure;
}

text::status step_failure(sqlite3_stmt* stmt, int rc) {
  return fail_execution(stmt, sqlite_failure(sqlite3_db_handle(stmt), rc));
}

}  // namespace

statement_state::~statement_state() { pool->release(*this); }

prepared_statement::prepared_statement(prepared_statement&&) noexcept = default;
prepared_statement& prepared_statement::operator=(prepared_statement&&) noexcept = default;
prepared_statement::~prepared_statement() = default;  // the state releases itself

text::status prepared_statement::execute(std::span<const param> params) {
  if (!state_) return closed_statement();
  return run_on_connection(*state_, [&](sqlite3_stmt* stmt) -> text::status {
    if (text::status bound = bind_params(stmt, params); !bound.ok())
      return fail_execution(stmt, bound);
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return step_failure(stmt, rc);
    // Reset at once, so that a statement that yields rows holds no read lock.
    end_statement(stmt);
    return {};
  });
}

text::status prepared_statement::query_row(std::span<const param> params,
                                           std::span<const field> fields) {
  if (!state_) return closed_statement();
  return run_on_connection(*state_, [&](sqlite3_stmt* stmt) -> text::status {
    if (text::status bound = bind_params(stmt, params); !bound.ok())
      return fail_execution(stmt, bound);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
      end_statement(stmt);
      return text::status::failure(std::string(no_rows_text));
    }
    if (rc != SQLITE_ROW) return step_failure(stmt, rc);
    text::status read = store::read_row(stmt, fields);
    end_statement(stmt);  // the result is released; further rows are never read
    return read;
  });
}

void prepared_statement::release() {
  if (state_) state_->pool->release(*state_);
}

}  // namespace store
