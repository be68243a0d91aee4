// What an open result set is behind its handle: the statement it steps, and
// the connection it owns until it is released.
#pragma once

#include <memory>

#include "store/connection.h"
#include "text/status.h"

namespace store {

class pool;

struct result_state {
  result_state(std::shared_ptr<store::pool> owner, connection* c,
               std::unique_ptr<statement> s)
      : pool(std::move(owner)), conn(c), stmt(std::move(s)) {}
  ~result_state() { release(); }
  result_state(const result_state&) = delete;
  result_state& operator=(const result_state&) = delete;

  // Frees the statement and gives the connection back; idempotent.
  void release();
  bool open() const { return conn != nullptr; }

  const std::shared_ptr<store::pool> pool;
  connection* conn;  // taken from the pool, until released
  std::unique_ptr<statement> stmt;
  bool on_row = false;
  text::status failure;  // of the step that ended the iteration
};

}  // namespace store
