// The seam between the pool and a database engine: a connector opens
// connections, a connection compiles statements, a statement binds, steps
// and reads columns. The pool, prepared statements, result sets and the
// value conversions above it are the same for every engine; SQLite
// (sqlite/connection.h) and PostgreSQL (postgres/connection.h) implement it.
//
// Thread-safety: a connector may be used from many threads at once. A
// connection and its statements are used by one owner at a time (the pool
// hands them out); a statement is destroyed before its connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/param.h"
#include "store/pool_rules.h"
#include "store/value.h"
#include "text/status.h"

namespace store {

// One compiled statement on one connection.
class statement {
 public:
  virtual ~statement() = default;  // frees it; it must not be in the middle of a step

  // Whether running it may write to the database. Where the engine takes
  // turns among writers itself, always false (see connector::queues_writes).
  virtual bool writes() const = 0;

  // Resets the statement, then binds params[i] to parameter i + 1: an integer
  // as an integer, a text with its exact bytes. Fails when the count differs
  // from the statement's:  "sql: expected 2 arguments, got 1".
  virtual text::status bind(std::span<const param> params) = 0;
  // Moves to the next row: true on a row, false at the end; the first step
  // after a bind or reset runs the statement. A failure carries the engine's
  // text, and the statement needs a reset before it runs again.
  virtual text::status step(bool& on_row) = 0;
  // Ends the run: whatever the statement holds of the database (a lock, the
  // rows not read) is let go. The bindings stay.
  virtual void reset() = 0;
  virtual void clear_bindings() = 0;

  // The current row's columns, valid after a step that gave a row.
  virtual int column_count() const = 0;
  virtual std::string column_name(int column) const = 0;
  virtual value column_value(int column) = 0;
  // Reads the column straight into `f` when that ends as converting its
  // value would (convert.h), without the value in between; false, reading
  // nothing, where the engine has no such shortcut for the column.
  virtual bool read_directly(int /*column*/, const field& /*f*/) { return false; }
};

// One open connection to the database.
class connection {
 public:
  virtual ~connection() = default;  // closes it; its statements are gone already

  // Compiles the first statement of `sql`; a text that holds no statement
  // fails. On failure `out` is unchanged.
  virtual text::status compile(std::string_view sql, std::unique_ptr<statement>& out) = 0;
  // False once the connection is known to be lost (the server went away):
  // the pool then closes it instead of keeping it idle.
  virtual bool usable() const { return true; }
  // Asked when the pool takes the connection after it has been idle: like
  // usable(), but it may first read what the server sent meanwhile, so that
  // a session the server ended while idle is found lost before a request
  // meets it.
  virtual bool still_usable() { return usable(); }
  // Where writers queue (connector::queues_writes): a write that has waited
  // for its turn since `queued` has the engine's own wait for a lock count
  // from then, so that both waits together stay within one budget; empty
  // again once it has run. Called by the connection's owner alone.
  virtual void count_lock_wait_from(std::optional<std::chrono::steady_clock::time_point> /*queued*/) {}
};

// Where connections come from.
class connector {
 public:
  virtual ~connector() = default;

  // Opens a connection and applies the engine's connection settings. On
  // failure nothing stays open and the status carries the engine's text.
  virtual text::status open(std::unique_ptr<connection>& out) const = 0;
  // Whether the statements that write queue for their turn in this process
  // (write_queue.h): for an engine whose writers wait on a file lock.
  virtual bool queues_writes() const = 0;
  // How long a queued write may wait for its turn before it fails as a
  // locked database does; read where queues_writes() is true.
  virtual std::chrono::milliseconds lock_wait_budget() const { return std::chrono::milliseconds(0); }
  // How the pool treats this engine's connections (pool_rules.h): what
  // keeping one open costs, against what opening one costs.
  virtual pool_rules rules() const = 0;
};

}  // namespace store
