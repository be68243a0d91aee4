// PostgreSQL behind the store's seam (connection.h), through libpq.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"

struct pg_conn;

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

// Opens connections to the server that `conninfo` names. Each connection
// speaks UTF-8 (unless the string says otherwise) and gets lock_timeout =
// 5000 ms, so that a statement waits at most that long for a lock, and ISO
// date output, which is how its date-times are read (postgres/value.h); the
// server's defaults stand for everything else, durability included. The
// server takes turns among writers itself, so they do not queue here.
class postgres_connector final : public connector {
 public:
  explicit postgres_connector(std::string conninfo, pool_rules rules = postgres_pool_rules)
      : conninfo_(std::move(conninfo)), rules_(rules) {}

  text::status open(std::unique_ptr<connection>& out) const override;
  bool queues_writes() const override { return false; }
  pool_rules rules() const override { return rules_; }

 private:
  const std::string conninfo_;
  const pool_rules rules_;
};

// One session with the server. Statements are prepared on it under names of
// their own; a freed statement's name is deallocated with the next compile,
// in the same round trip.
class postgres_connection final : public connection {
 public:
  explicit postgres_connection(pg_conn* conn) : conn_(conn) {}
  ~postgres_connection() override;
  postgres_connection(const postgres_connection&) = delete;
  postgres_connection& operator=(const postgres_connection&) = delete;

  text::status compile(std::string_view sql, std::unique_ptr<statement>& out) override;
  // False once the server is gone, or once a command left the session in a
  // state this connection cannot know (a pipeline it could not leave, a
  // command that got no result at all).
  bool usable() const override;

  // For the statements: their name is to be deallocated. Does no I/O.
  void forget(std::string name) { forgotten_.push_back(std::move(name)); }
  // For the statements too: a command got no result, so the session's state
  // is unknown. Marks the connection unusable; the failure carries libpq's text.
  text::status lost();

 private:
  // Deallocates the forgotten names and prepares `text` as `name`, in one
  // round trip; the status is the prepare's.
  text::status prepare(const std::string& name, const std::string& text);

  pg_conn* const conn_;
  unsigned long named_ = 0;  // statements named so far
  std::vector<std::string> forgotten_;
  bool unsure_ = false;  // see usable()
};

}  // namespace store
