// The pool of connections to one database, whatever its engine.
//
// Connections are opened on demand and their number is not bounded; a
// connection serves one owner at a time (an operation, an open result set or
// the leader of the writers' queue) and goes back to the pool afterwards,
// where at most as many as the connector says are kept idle and any further
// one is closed. A failed open leaves nothing behind, so the next take()
// simply tries again. All members are safe to call from many threads; the
// pool's lock is never held while SQL runs or a connection opens or closes.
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

class pool {
 public:
  explicit pool(std::unique_ptr<const connector> source);
  ~pool();  // closes the idle connections; none may be in use
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  // Takes an idle connection or opens a new one; the caller uses it alone
  // until give_back(), and nobody else touches it meanwhile. Fails with the
  // opening failure.
  text::status take(connection*& out);
  // Ends the caller's ownership of a connection that take() gave it, whose
  // statements are all freed: the connection becomes idle, or is closed
  // when enough are idle already or it has been lost.
  void give_back(connection* c);
  std::size_t open_connections() const;

  // Where the statements that write wait for their turn; null when the
  // engine takes care of its writers itself.
  write_queue* writes() { return source_->queues_writes() ? &writes_ : nullptr; }

 private:
  const std::unique_ptr<const connector> source_;
  const std::size_t idle_kept_;
  // Guards open_ and idle_, and nothing else: a connection itself belongs to
  // whoever took it, or, while idle, to the pool alone.
  mutable std::mutex mutex_;
  // Every open connection, idle or in use.
  std::unordered_map<connection*, std::unique_ptr<connection>> open_;
  // The idle ones, the one given back last at the end.
  std::vector<connection*> idle_;
  write_queue writes_;
};

// Gives a taken connection back when it goes out of scope.
class connection_lease {
 public:
  connection_lease(pool& p, connection* c) : pool_(p), connection_(c) {}
  ~connection_lease() { pool_.give_back(connection_); }
  connection_lease(const connection_lease&) = delete;
  connection_lease& operator=(const connection_lease&) = delete;

 private:
  pool& pool_;
  connection* connection_;
};

}  // namespace store
