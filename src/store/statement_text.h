// What a prepared statement is behind its handle: its text and whether it
// writes. It is compiled afresh on the connection of each execution, so it
// holds nothing of any connection.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "text/status.h"

namespace store {

class pool;

// The failure of an operation on a released statement.
inline text::status closed_statement() { return text::status::failure("sql: statement is closed"); }

struct statement_text {
  statement_text(std::shared_ptr<store::pool> owner, std::string text, bool may_write)
      : pool(std::move(owner)), sql(std::move(text)), writes(may_write) {}

  const std::shared_ptr<store::pool> pool;
  const std::string sql;
  // Whether the statement may write, as the engine judged it when it was
  // prepared: writers of the process take turns (write_queue.h).
  const bool writes;
  // Set by release(); an execution that has begun runs to its end.
  std::atomic<bool> released{false};
};

}  // namespace store
