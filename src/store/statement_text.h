// What a prepared statement is behind its handle: its text, whether it
// writes, and (unless it queues for the writers' turn) the connection it was
// compiled on, kept with the compiled statement so that the request runs it
// there without taking a connection or compiling again.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "store/connection.h"
#include "text/status.h"

namespace store {

class pool;

// The failure of an operation on a released statement.
inline text::status closed_statement() { return text::status::failure("sql: statement is closed"); }

// Thread-safe: the kept connection serves one operation at a time, and the
// operations that find it busy compile the text on a connection of their own.
class statement_text {
 public:
  // `kept` and `compiled` (both null, or `compiled` made on `kept`) become
  // the state's, until release() or destruction gives `kept` back to `owner`.
  statement_text(std::shared_ptr<store::pool> owner, std::string text, bool may_write,
                 connection* kept, std::unique_ptr<statement> compiled);
  ~statement_text();  // gives the kept connection back; no operation may be running
  statement_text(const statement_text&) = delete;
  statement_text& operator=(const statement_text&) = delete;

  // Whether release() has run.
  bool released() const;
  // The compiled statement on the kept connection, now the caller's alone
  // until end_use(); null when there is none, it is in use, or the statement
  // is released.
  statement* begin_use();
  // Ends the use that begin_use() granted. The kept connection goes back to
  // the pool now if the statement was released meanwhile or the connection
  // was lost in the operation.
  void end_use();
  // Closes the statement for the operations that have not begun; the kept
  // connection goes back at once, or at the end of the operation running on it.
  void release();

  const std::shared_ptr<store::pool> pool;
  const std::string sql;
  // Whether the statement may write, as the engine judged it when it was
  // prepared: writers of the process take turns (write_queue.h).
  const bool writes;

 private:
  // Frees the compiled statement and gives the kept connection back, when
  // it is kept and no operation runs on it. Called with `lock` held; returns
  // with it released.
  void give_back_unused(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  connection* kept_;
  std::unique_ptr<statement> compiled_;  // on kept_
  bool in_use_ = false;                  // by an operation, between begin_use() and end_use()
  bool released_ = false;
};

}  // namespace store
