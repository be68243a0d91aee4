// The pool of SQLite connections to one database file.
//
// Connections are opened on demand and their number is not bounded; a
// connection serves one owner at a time (an operation or an open result set)
// and goes back to the pool afterwards, where at most two are kept idle and
// any further one is closed. A failed open leaves nothing behind, so the next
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
#include <string>
#include <unordered_map>
#include <vector>

#include "store/write_queue.h"
#include "text/status.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

struct statement_state;

// One open connection. Its fields are the pool's, read and written under the
// pool's lock; `handle` may be used by the connection's owner alone.
struct connection {
  sqlite3* handle = nullptr;
  bool idle = false;
  // Prepared statements compiled here (each has this connection in its map).
  std::vector<statement_state*> statements;
  // Statements released while the connection was in use, finalized when it
  // comes back.
  std::vector<sqlite3_stmt*> doomed;
};

class pool {
 public:
  explicit pool(std::string path);
  ~pool();  // closes the idle connections; none may be in use
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  // Takes an idle connection or opens a new one; the caller owns it until
  // give_back(). Fails with the opening failure.
  text::status take(connection*& out);
  // Ends the caller's ownership: the connection becomes idle, or is closed
  // when two are idle already.
  void give_back(connection* c);
  std::size_t open_connections() const;

  // Where the statements that write wait for their turn.
  write_queue& writes() { return writes_; }

  // Whether `s` has been released.
  bool released(const statement_state& s) const;
  // `out` is the statement of `s` compiled on `c`, or null if there is none
  // yet. Fails when `s` has been released. The caller owns `c`.
  text::status compiled_on(const statement_state& s, connection* c, sqlite3_stmt*& out) const;
  // Records `stmt` as the statement of `s` on `c` (which the caller owns).
  // Fails, recording nothing, when `s` has been released meanwhile.
  text::status remember(statement_state& s, connection* c, sqlite3_stmt* stmt);
  // Frees the statements of `s`: at once on idle connections, when given back
  // on connections in use. Later calls do nothing.
  void release(statement_state& s);

 private:
  const std::string path_;
  mutable std::mutex mutex_;
  std::unordered_map<connection*, std::unique_ptr<connection>> open_;
  std::vector<connection*> idle_;
  write_queue writes_{*this};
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
