// What an open result set is behind its handle: the statement it steps, and
// the connection it owns until it is released.
#pragma once

#include <memory>
#include <vector>

#include "store/value.h"
#include "text/status.h"

struct sqlite3_stmt;

namespace store {

class pool;
struct connection;

struct result_state {
  result_state(std::shared_ptr<store::pool> owner, connection* c, sqlite3_stmt* s)
      : pool(std::move(owner)), conn(c), stmt(s) {}
  ~result_state() { release(); }
  result_state(const result_state&) = delete;
  result_state& operator=(const result_state&) = delete;

  // Finalizes the statement and gives the connection back; idempotent.
  void release();
  bool open() const { return conn != nullptr; }

  const std::shared_ptr<store::pool> pool;
  connection* conn;
  sqlite3_stmt* stmt;
  bool on_row = false;
  // The columns' declared kinds, found at the first row read.
  std::vector<declared_kind> kinds;
  text::status failure;  // of the step that ended the iteration
};

}  // namespace store
