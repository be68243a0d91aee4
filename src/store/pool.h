// The pool of connections to one database, whatever its engine.
//
// Connections are opened on demand and their number is not bounded; a
// connection serves one owner at a time (an operation or an open result set)
// and goes back to the pool afterwards, where at most as many as the
// connector says are kept idle and any further one is closed. A failed open leaves nothing behind, so the next
// take() simply tries again. All members are safe to call from many threads;
// the pool's lock is never held while SQL runs or a connection opens or closes.
//
// The pool also knows which prepared statements are compiled on which
// connection, so that closing a connection finalizes them first and releasing
// a statement frees it everywhere (see statement_state).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "store/connection.h"
#include "store/write_queue.h"
#include "text/status.h"

namespace store {

struct statement_state;

// One open connection. Its fields are the pool's, read and written under the
// pool's lock; `link` may be used by the connection's owner alone.
struct pooled_connection {
  std::unique_ptr<connection> link;
  bool idle = false;
  // Prepared statements compiled here (each has this connection in its map).
  std::vector<statement_state*> statements;
  // Statements released while the connection was in use, freed when it comes
  // back.
  std::vector<std::unique_ptr<statement>> doomed;
};

class pool {
 public:
  explicit pool(std::unique_ptr<const connector> source);
  ~pool();  // closes the idle connections; none may be in use
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  // Takes an idle connection or opens a new one; the caller owns it until
  // give_back(). Fails with the opening failure.
  text::status take(pooled_connection*& out);
  // Ends the caller's ownership: the connection becomes idle, or is closed
  // when enough are idle already or it has been lost.
  void give_back(pooled_connection* c);
  std::size_t open_connections() const;

  // Where the statements that write wait for their turn; null when the
  // engine takes care of its writers itself.
  write_queue* writes() { return source_->queues_writes() ? &writes_ : nullptr; }

  // Whether `s` has been released.
  bool released(const statement_state& s) const;
  // `out` is the statement of `s` compiled on `c`, or null if there is none
  // yet. Fails when `s` has been released. The caller owns `c`.
  text::status compiled_on(const statement_state& s, pooled_connection* c,
                           statement*& out) const;
  // Records `stmt` as the statement of `s` on `c` (which the caller owns),
  // taking it from `stmt`. Fails, recording and taking nothing, when `s` has
  // been released meanwhile.
  text::status remember(statement_state& s, pooled_connection* c,
                        std::unique_ptr<statement>& stmt);
  // Frees the statements of `s`: at once on idle connections, when given back
  // on connections in use. Later calls do nothing.
  void release(statement_state& s);

 private:
  const std::unique_ptr<const connector> source_;
  mutable std::mutex mutex_;
  std::unordered_map<pooled_connection*, std::unique_ptr<pooled_connection>> open_;
  std::vector<pooled_connection*> idle_;
  write_queue writes_{*this, source_->lock_wait_budget()};
};

// Gives a taken connection back when it goes out of scope.
class connection_lease {
 public:
  connection_lease(pool& p, pooled_connection* c) : pool_(p), connection_(c) {}
  ~connection_lease() { pool_.give_back(connection_); }
  connection_lease(const connection_lease&) = delete;
  connection_lease& operator=(const connection_lease&) = delete;

 private:
  pool& pool_;
  pooled_connection* connection_;
};

}  // namespace store
