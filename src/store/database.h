// The database handle: a pool of connections to one database (a SQLite file,
// or a PostgreSQL server), and the operations the handlers use on it. All operations block on the caller's
// thread, are safe to call from many threads at once, and report failures as
// a status carrying the text the clients and the console see.
//
// Calling order: prepare(), then execute() or query_row(), then the prepared
// statement's release(); or query(), then next() and read_row() in turn,
// then the result set's release(). Both handle types release themselves when
// destroyed, so a statement or result set is released on every way out of a
// handler, a raised request failure included.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/param.h"
#include "text/status.h"

namespace store {

// The text of the failure of query_row() when the query yields no row.
inline constexpr std::string_view no_rows_text = "sql: no rows in result set";

class connector;
class pool;
class statement_text;
struct result_state;

// A statement that database::prepare() has compiled. Unless it queues for
// the writers' turn (write_queue.h: SQLite's writes), it keeps the
// connection it was compiled on, with the compiled statement, from prepare()
// until release() or destruction, and execute() and query_row() run there
// without taking a connection or compiling again: a request takes one
// connection, once. So release a statement before slow work that needs no
// database. A statement that queues is compiled afresh on the connection of
// each execution and keeps none.
// execute() and query_row() may run from many threads at once: one at a time
// runs on the kept connection, and one that finds it in use compiles the
// statement on a connection of its own. release() may run meanwhile; the
// kept connection goes back to the pool once no operation runs on it, or at
// once when it has been lost. Operations on a released (or
// default-constructed) statement fail with "sql: statement is closed". The
// statement keeps the pool alive, so it may outlive its database.
class prepared_statement {
 public:
  prepared_statement() = default;
  prepared_statement(prepared_statement&&) noexcept;
  prepared_statement& operator=(prepared_statement&&) noexcept;
  ~prepared_statement();

  // Binds the parameters (one per parameter of the statement, else a
  // failure) and steps once; any result but a row or the end is a failure
  // with the engine's message. The statement is reset afterwards and cleared
  // of its bindings: the texts of `params` are bound where they are, and are
  // not used once the call has returned.
  text::status execute(std::span<const param> params);
  // Binds, steps to the first row and reads it into `fields` (see
  // store/scan.h for the conversions and their failure texts); fails with
  // no_rows_text when there is no row. Further rows are never read, and the
  // result is released before this returns.
  text::status query_row(std::span<const param> params, std::span<const field> fields);
  // Closes the statement for the operations that have not begun yet; those
  // that have run to their end. Gives the kept connection back, at once or
  // when the operation running on it ends. Releasing twice does nothing.
  void release();

 private:
  friend class database;
  std::shared_ptr<statement_text> state_;
};

// The rows of database::query(). Holds its connection (and, on SQLite, the
// read lock on the file) until it is released or next() answers false. One thread at a
// time may use a result set. It keeps the pool alive, so it may outlive its
// database.
class result_set {
 public:
  result_set();
  result_set(result_set&&) noexcept;
  result_set& operator=(result_set&&) noexcept;
  ~result_set();

  // Makes the next row current. False at the end or when stepping fails; the
  // result set then releases itself and keeps a stepping failure in failure().
  bool next();
  // Reads the current row into `fields` (see store/scan.h); the result set
  // stays open on failure. Fails when no row is current or it is released.
  text::status read_row(std::span<const field> fields);
  // The failure that ended the iteration, if stepping failed.
  const text::status& failure() const;
  // Frees the statement and gives the connection back. Idempotent.
  void release();

 private:
  friend class database;
  std::unique_ptr<result_state> state_;
};

class database {
 public:
  // The database that `source` opens connections to (an engine's connector,
  // e.g. store/sqlite/connection.h). Opens nothing: the first operation opens
  // the first connection. Cannot fail.
  explicit database(std::unique_ptr<const connector> source);
  ~database();
  database(const database&) = delete;
  database& operator=(const database&) = delete;

  // Compiles `sql` on a pooled connection (opening one if none is idle), so
  // that a statement that cannot compile fails here. The connection then
  // stays with the statement (see prepared_statement), or, for a statement
  // that queues for the writers' turn, goes back at once. Fails with the
  // opening failure or the engine's message, the connection given back; `out`
  // is then unchanged. On success, a statement that `out` held before is
  // released.
  text::status prepare(std::string_view sql, prepared_statement& out);
  // Compiles `sql` on a connection that then belongs to the result set; binds
  // nothing. Fails as prepare() does; a failure met while stepping is the
  // result set's. On success, a result set that `out` held before is released.
  text::status query(std::string_view sql, result_set& out);

  // For tests and metrics: connections open at this moment, idle or in use,
  // and operations waiting for one (pool.h).
  std::size_t open_connections() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<pool> pool_;
};

}  // namespace store
