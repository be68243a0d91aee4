/*
 * Steps through a query's rows on a pooled connection, which goes back at the end of the rows, at
 * a failed step or on release, whichever comes first.
 */
#include "store/database.h"
#include "store/pool.h"
#include "store/result_state.h"
#include "store/scan.h"

namespace store {

void result_state::release() {
  if (!open()) return;
  // The statement goes before its connection, which another thread may take once the pool has it
  // back.
  stmt.reset();  // and with it whatever it held of the database
  pool->give_back(conn);
  conn = nullptr;
  on_row = false;
}

result_set::result_set() = default;
result_set::result_set(result_set&&) noexcept = default;
result_set& result_set::operator=(result_set&&) noexcept = default;
result_set::~result_set() = default;  // the state releases itself

// False means the end of the rows or a failed step; failure() tells them apart, since the state
// keeps the status past the release.
bool result_set::next() {
  if (!state_ || !state_->open()) return false;
  bool on_row = false;
  if (text::status stepped = state_->stmt->step(on_row); !stepped.ok()) {
    state_->failure = std::move(stepped);
    state_->stmt->reset();
  } else if (on_row) {
    state_->on_row = true;
    return true;
  }
  state_->release();
  return false;
}

text::status result_set::read_row(std::span<const field> fields) {
  if (!state_ || !state_->open()) return text::status::failure("sql: Rows are closed");
  if (!state_->on_row) return text::status::failure("sql: Scan called without calling Next");
  return store::read_row(*state_->stmt, fields);
}

const text::status& result_set::failure() const {
  static const text::status none;
  return state_ ? state_->failure : none;
}

void result_set::release() {
  if (state_) state_->release();
}

}  // namespace store
