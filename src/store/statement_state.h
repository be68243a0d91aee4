// What a prepared statement is behind its handle: the text, and the copy of it
// compiled on each connection it has run on.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "store/connection.h"
#include "text/status.h"

namespace store {

class pool;
struct pooled_connection;

// The failure of an operation on a released statement.
inline text::status closed_statement() { return text::status::failure("sql: statement is closed"); }

struct statement_state {
  statement_state(std::shared_ptr<store::pool> owner, std::string text, bool may_write)
      : pool(std::move(owner)), sql(std::move(text)), writes(may_write) {}
  ~statement_state();  // releases
  statement_state(const statement_state&) = delete;
  statement_state& operator=(const statement_state&) = delete;

  const std::shared_ptr<store::pool> pool;
  const std::string sql;
  // Whether the statement may write, as the engine judged it when it was
  // prepared: writers of the process take turns (write_queue.h).
  const bool writes;
  // Guarded by the pool's lock.
  std::map<pooled_connection*, std::unique_ptr<statement>> compiled;
  bool released = false;
};

}  // namespace store
