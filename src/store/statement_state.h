// What a prepared statement is behind its handle: the text, and the copy of it
// compiled on each connection it has run on.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "text/status.h"

struct sqlite3_stmt;

namespace store {

class pool;
struct connection;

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
  // Whether the statement may write, as SQLite judged it when it was
  // prepared: writers of the process take turns (write_queue.h).
  const bool writes;
  // Guarded by the pool's lock.
  std::map<connection*, sqlite3_stmt*> compiled;
  bool released = false;
};

}  // namespace store
