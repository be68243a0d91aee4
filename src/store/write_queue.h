// The order in which the writers of this process reach the database file.
//
// Only one connection can write at a time. Writers that each tried the
// file's lock would fail, sleep and retry, and each would bring its own
// connection, whose page cache the writes of the others have made stale.
// Here they queue instead, and the one whose turn it is (the leader) runs
// the waiting writers' statements too, one after another on one
// connection, each still in a transaction of its own; then it hands the
// turn to the next waiter. So the file sees one writer that is always
// ready with the next statement, and no writer waits for a thread to wake
// before the file is used again.
//
// A write that has not begun within its budget fails with locked_text, as a
// file locked that long would; the engine's own wait for a lock, of a
// statement that began, counts from when it was queued. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

#include "text/status.h"

namespace store {

// The failure of a write that could not begin within the budget: the text a
// locked database file gives.
inline constexpr std::string_view locked_text = "database is locked";

class connection;
class pool;

class write_queue {
 public:
  // A write: what is to be done on the connection it is handed, which the
  // caller of run() does not otherwise see.
  using write = std::function<text::status(connection&)>;

  // `connections` is where the leader takes its connection; it must
  // outlive the queue. A write waits at most `budget` for its turn.
  write_queue(pool& connections, std::chrono::milliseconds budget)
      : pool_(connections), budget_(budget) {}
  write_queue(const write_queue&) = delete;
  write_queue& operator=(const write_queue&) = delete;

  // Runs `w` in its turn, on this thread or the leader's, and returns its
  // status once it has run. `w` and what it refers to must stay valid
  // until then.
  text::status run(const write& w);

 private:
  struct waiting;

  // This thread has the turn: runs `first`, then up to a batch of waiting
  // writes, then hands the turn on. Called and returns with `lock` held.
  void lead(std::unique_lock<std::mutex>& lock, waiting& first);
  // Runs one write on the leader's connection, taking one if it has none.
  text::status run_one(const waiting& w, connection*& c);

  pool& pool_;
  const std::chrono::milliseconds budget_;
  std::mutex mutex_;
  bool led_ = false;  // whether some thread has the turn
  std::deque<waiting*> queue_;
};

}  // namespace store
