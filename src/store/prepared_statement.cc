#include "store/connection.h"
#include "store/database.h"
#include "store/pool.h"
#include "store/scan.h"
#include "store/statement_text.h"

namespace store {
namespace {

// Ends a use of the kept connection on every way out.
class kept_use {
 public:
  explicit kept_use(statement_text& s) : state_(s) {}
  ~kept_use() { state_.end_use(); }
  kept_use(const kept_use&) = delete;
  kept_use& operator=(const kept_use&) = delete;

 private:
  statement_text& state_;
};

// Runs `use(stmt)` with `s` compiled: on the connection it was compiled on
// when prepared, if that is kept and free; otherwise on a connection of its
// own, compiled again there, which goes back to the pool on every way out,
// the statement freed first; a statement that writes, in its turn on the
// writers' connection where the engine has writers queue.
template <typename Use>
text::status run_on_connection(statement_text& s, Use use) {
  if (statement* kept = s.begin_use()) {
    kept_use ends(s);
    return use(*kept);
  }
  if (s.released()) return closed_statement();  // before opening anything
  auto on = [&](connection& c) -> text::status {
    std::unique_ptr<statement> stmt;
    if (text::status compiled = c.compile(s.sql, stmt); !compiled.ok()) return compiled;
    return use(*stmt);
  };
  if (write_queue* writers = s.pool->writes(); writers != nullptr && s.writes)
    return writers->run(on);
  connection* c = nullptr;
  if (text::status taken = s.pool->take(c); !taken.ok()) return taken;
  connection_lease lease(*s.pool, c);
  return on(*c);
}

// Every execution leaves the statement reset and without bindings: the
// engine binds texts where the caller holds them, and no statement keeps a
// pointer to them past the call.
text::status end_execution(statement& stmt, text::status outcome = {}) {
  stmt.reset();
  stmt.clear_bindings();
  return outcome;
}

}  // namespace

prepared_statement::prepared_statement(prepared_statement&&) noexcept = default;
prepared_statement& prepared_statement::operator=(prepared_statement&&) noexcept = default;
prepared_statement::~prepared_statement() = default;

text::status prepared_statement::execute(std::span<const param> params) {
  if (!state_) return closed_statement();
  return run_on_connection(*state_, [&](statement& stmt) -> text::status {
    if (text::status bound = stmt.bind(params); !bound.ok()) return end_execution(stmt, bound);
    bool on_row = false;
    // Reset at once, so that a statement that yields rows holds no read lock.
    return end_execution(stmt, stmt.step(on_row));
  });
}

text::status prepared_statement::query_row(std::span<const param> params,
                                           std::span<const field> fields) {
  if (!state_) return closed_statement();
  return run_on_connection(*state_, [&](statement& stmt) -> text::status {
    if (text::status bound = stmt.bind(params); !bound.ok()) return end_execution(stmt, bound);
    bool on_row = false;
    if (text::status stepped = stmt.step(on_row); !stepped.ok())
      return end_execution(stmt, stepped);
    if (!on_row) return end_execution(stmt, text::status::failure(std::string(no_rows_text)));
    // The result is released; further rows are never read.
    return end_execution(stmt, store::read_row(stmt, fields));
  });
}

void prepared_statement::release() {
  if (state_) state_->release();
}

}  // namespace store
