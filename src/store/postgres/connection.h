// PostgreSQL behind the store's seam (connection.h), through libpq.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"
#include "store/postgres/statement_cache.h"

struct pg_conn;
struct pg_result;

namespace store {

// Whether `conninfo` reads as a libpq connection string (a
// postgresql:// URI or key=value pairs). The failure carries libpq's reason
// without the parts of the string it quotes, which may hold a password:
// `missing "=" after "..." in connection info string`. Connects to nothing.
text::status check_conninfo(const std::string& conninfo);

// How the pool treats sessions with a PostgreSQL server, unless told
// otherwise. Starting a session costs the server milliseconds of work against
// well under one for a statement on a kept one, and the server admits only
// so many (max_connections): every session is kept, up to a bound per
// process; requests beyond it wait their turn for as long as a statement
// waits for a lock. After a quiet spell of 5 minutes the pool shrinks back
// to two, and a session is renewed after 30 minutes, so that what a long
// session accumulates on the server does not grow without end.
inline constexpr pool_rules postgres_pool_rules{
    .most_open = 16,
    .wait_budget = std::chrono::milliseconds(5000),
    .kept_idle = 2,
    .idle_limit = std::chrono::minutes(5),
    .age_limit = std::chrono::minutes(30),
};

// How many statement texts each connection keeps prepared; the service
// uses a handful.
inline constexpr std::size_t statements_cached = 64;

// Opens connections to the server that `conninfo` names. Each connection
// speaks UTF-8 (unless the string says otherwise) and gets lock_timeout =
// 5000 ms, so that a statement waits at most that long for a lock, and ISO
// date output, which is how its date-times are read (postgres/value.h); the
// server's defaults stand for everything else, durability included. The
// server takes turns among writers itself, so they do not queue here. Each
// connection keeps up to `cached` statement texts prepared (above 0).
class postgres_connector final : public connector {
 public:
  explicit postgres_connector(std::string conninfo, pool_rules rules = postgres_pool_rules,
                              std::size_t cached = statements_cached)
      : conninfo_(std::move(conninfo)), rules_(rules), cached_(cached) {}

  text::status open(std::unique_ptr<connection>& out) const override;
  bool queues_writes() const override { return false; }
  pool_rules rules() const override { return rules_; }

 private:
  const std::string conninfo_;
  const pool_rules rules_;
  const std::size_t cached_;
};

// One session with the server. A statement text is prepared on it once,
// under a name of its own (statement_cache.h), and kept prepared: compiling
// it again does no I/O, and running it is one round trip. The least
// recently used text leaves when the cache is full, and its name is
// deallocated with the next prepare, in the same round trip.
//
// When a prepared name is found missing on the server (a pooler in
// transaction mode ran the execution on another server session than the
// prepare), the session goes over for good to unnamed statements: each
// compile checks the text by preparing it unnamed, and each execution
// sends the statement with its values, unnamed, in one round trip. The
// session's own settings do not follow it from one server session to the
// next there: the pooler gives its server sessions the lock wait (README).
class postgres_connection final : public connection {
 public:
  postgres_connection(pg_conn* conn, std::size_t cached) : conn_(conn), cache_(cached) {}
  ~postgres_connection() override;
  postgres_connection(const postgres_connection&) = delete;
  postgres_connection& operator=(const postgres_connection&) = delete;

  text::status compile(std::string_view sql, std::unique_ptr<statement>& out) override;
  // False once the server is gone, or once a command left the session in a
  // state this connection cannot know (a pipeline it could not leave, a
  // command that got no result at all).
  bool usable() const override;
  // Reads what the server sent while the session was idle, which is nothing
  // unless it is ending the session (a restart, an administrator's
  // pg_terminate_backend): then the session is found lost.
  bool still_usable() override;

  // For the statements: runs `text` (numbered placeholders, as compiled)
  // with `values` (one per parameter, null for NULL). `out` gets the result,
  // for the statement to read and clear, even when the status is a failure:
  // the server's message, libpq's for a lost connection, or
  // "sql: statement text holds no statement".
  text::status execute(const std::string& text, std::span<const char* const> values,
                       pg_result*& out);

 private:
  // The name `text` is prepared under, preparing it under a new one and
  // caching that first when it is not cached.
  text::status name_of(const std::string& text, std::string& name);
  // Deallocates the forgotten names and prepares `text` as `name`, in one
  // round trip; the status is the prepare's.
  text::status prepare(const std::string& name, const std::string& text);
  // execute() with the cached statement of `text`, prepared again once
  // should the server say its plan no longer fits (a table it reads changed
  // its columns).
  text::status execute_named(const std::string& text, std::span<const char* const> values,
                             pg_result*& out);
  // execute() with the unnamed statement.
  text::status execute_unnamed(const std::string& text, std::span<const char* const> values,
                               pg_result*& out);
  // Takes `r` (owned) as the execution's result: its status, and `out`.
  text::status outcome(pg_result* r, pg_result*& out);
  // For good: named statements go missing on this session.
  void go_unnamed();
  // A command got no result, so the session's state is unknown. Marks the
  // connection unusable; the failure carries libpq's text.
  text::status lost();
  // The pipeline failed with `failure`: the session's state is unknown.
  text::status unsure(text::status failure);

  pg_conn* const conn_;
  statement_cache cache_;
  std::vector<std::string> forgotten_;  // names to deallocate with the next prepare
  bool unnamed_ = false;                // named statements go missing here
  bool unsure_ = false;                 // see usable()
};

}  // namespace store
