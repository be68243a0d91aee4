#include <sqlite3.h>

#include "store/busy_wait.h"
#include "store/database.h"
#include "store/pool.h"
#include "store/result_state.h"
#include "store/scan.h"
#include "store/sqlite_failure.h"

namespace store {

void result_state::release() {
  if (!open()) return;
  sqlite3_finalize(stmt);
  signal_statement_end();  // the read lock is gone
  pool->give_back(conn);
  conn = nullptr;
  stmt = nullptr;
  on_row = false;
}

result_set::result_set() = default;
result_set::result_set(result_set&&) noexcept = default;
result_set& result_set::operator=(result_set&&) noexcept = default;
result_set::~result_set() = default;  // the state releases itself

bool result_set::next() {
  if (!state_ || !state_->open()) return false;
  int rc = sqlite3_step(state_->stmt);
  if (rc == SQLITE_ROW) {
    state_->on_row = true;
    return true;
  }
  if (rc != SQLITE_DONE) {
    state_->failure = sqlite_failure(sqlite3_db_handle(state_->stmt), rc);
    sqlite3_reset(state_->stmt);
  }
  state_->release();
  return false;
}

text::status result_set::read_row(std::span<const field> fields) {
  if (!state_ || !state_->open()) return text::status::failure("sql: Rows are closed");
  if (!state_->on_row) return text::status::failure("sql: Scan called without calling Next");
  if (state_->kinds.empty()) state_->kinds = declared_kinds(state_->stmt);
  return store::read_row(state_->stmt, fields, state_->kinds);
}

const text::status& result_set::failure() const {
  static const text::status none;
  return state_ ? state_->failure : none;
}

void result_set::release() {
  if (state_) state_->release();
}

}  // namespace store
