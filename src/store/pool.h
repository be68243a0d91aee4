// The pool of connections to one database, whatever its engine.
//
// Connections are opened on demand, never ahead, and at most as many at once
// as the connector's rules allow (pool_rules.h). A connection serves one
// owner at a time (an operation, an open result set or the leader of the
// writers' queue) and goes back to the pool afterwards, where it stays idle
// for the next owner unless the rules say to close it: it has been lost, it
// is older than the age limit, or more are idle than the rules keep. A
// take() that finds every allowed connection busy waits, first come first
// served, for one to come back, up to the rules' budget. A failed open leaves
// nothing behind, so the next take() simply tries again.
//
// All members are safe to call from many threads. The pool's lock is never
// held while SQL runs or a connection opens or closes, and a waiter is woken
// after it is released. Where idle connections are closed after a while, a
// thread of the pool's own closes them, also when no request comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "store/connection.h"
#include "store/pool_rules.h"
#include "store/write_queue.h"
#include "text/status.h"

namespace store {

class pool {
 public:
  explicit pool(std::unique_ptr<const connector> source);
  ~pool();  // closes the idle connections; none may be in use
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  // Takes an idle connection (closing, on the way, any found lost while it
  // was idle: connection::still_usable()), opens a new one if the rules
  // allow one more,
  // or waits for one in turn; the caller uses it alone until give_back(),
  // and nobody else touches it meanwhile. Fails with the opening failure,
  // or with no_free_connection_text once the wait has used its budget.
  text::status take(connection*& out);
  // Ends the caller's ownership of a connection that take() gave it, whose
  // statements are all freed: the connection goes to the first waiter, or
  // becomes idle, or is closed as the rules say.
  void give_back(connection* c);

  // For tests and metrics: connections open now, idle or in use, and
  // take() calls waiting now.
  std::size_t open_connections() const;
  std::size_t waiting() const;

  // Where the statements that write wait for their turn; null when the
  // engine takes care of its writers itself.
  write_queue* writes() { return source_->queues_writes() ? &writes_ : nullptr; }

 private:
  using clock = std::chrono::steady_clock;
  struct waiter;
  struct idle_connection {
    connection* c;
    clock::time_point since;
  };
  struct open_connection {
    std::unique_ptr<connection> c;
    clock::time_point opened;
  };

  // Opens a connection in the place that the caller has counted in opening_.
  text::status open_counted(connection*& out);
  // Waits in line for a connection; called and returns with `lock` held.
  text::status wait_in_line(std::unique_lock<std::mutex>& lock, connection*& out);
  // The first waiter, taken out of the line to be served; null when none.
  std::shared_ptr<waiter> first_waiter();
  // Whether a usable connection given back at `now` may serve again: it is
  // not older than the age limit.
  bool reusable(const open_connection& entry, clock::time_point now) const;
  // Whether one more idle connection is kept, rather than closed at once.
  bool room_among_idle() const;
  // The idle-closing thread's loop, until the pool is destroyed.
  void close_idle_until_stopped();

  const std::unique_ptr<const connector> source_;
  const pool_rules rules_;
  // Guards every member below it but writes_: a connection itself belongs
  // to whoever took it, or, while idle, to the pool alone.
  mutable std::mutex mutex_;
  // Every open connection, idle or in use.
  std::unordered_map<connection*, open_connection> open_;
  // The idle ones, the one given back last at the end.
  std::deque<idle_connection> idle_;
  // Connections being opened now, outside the lock: counted against the
  // rules' most_open as if they were open.
  std::size_t opening_ = 0;
  std::deque<std::shared_ptr<waiter>> waiters_;
  bool stopping_ = false;
  std::condition_variable idle_changed_;  // wakes the idle-closing thread
  std::thread idle_closer_;              // runs where idle connections expire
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
