// How a connection waits when SQLite finds the file locked.
//
// SQLite's own handler sleeps 1, 2, 5 ... 100 ms between tries, so a writer
// that has waited once keeps losing the lock to newcomers, which take it at
// their first try. This handler keeps a budget per wait (the service's is
// 5000 ms, as with SQLite's busy timeout) but lets the connections of this
// process take turns:
//  - a connection inside its own write transaction (a rollback-journal commit
//    waiting for readers to leave) retries after 50 us, growing to 1 ms: it is
//    the one everybody else waits for, so it must not sleep long;
//  - any other connection waits until a statement of this process ends (one
//    waiter woken per end, as only one can take a write lock), or at most
//    5 ms, doubling to 100 ms, so that locks of other processes, which signal
//    nothing here, are retried too.
// Once the budget is spent the handler gives up and the statement fails with
// "database is locked", as with SQLite's handler.
//
// Thread-safety: every function may be called from any thread at any time.
// The handler runs on the thread that steps the connection.
#pragma once

#include <chrono>
#include <optional>

struct sqlite3;

namespace store {

// The service's total time for one wait, from the first time SQLite finds
// the lock taken to the last retry.
inline constexpr std::chrono::milliseconds busy_budget{5000};

// Who is waiting: a connection that holds a write transaction and waits to
// commit it, or one that waits to begin.
enum class busy_waiter { committing, queued };

// How long `who` waits before its next try, after `tries` failed tries
// (0 at the first) and `waited` since the first: the schedule above, cut to
// what is left of `budget`. Empty once the budget is spent.
std::optional<std::chrono::microseconds> busy_wait_before_retry(
    busy_waiter who, int tries, std::chrono::steady_clock::duration waited,
    std::chrono::milliseconds budget = busy_budget);

// What the handler of one connection needs: the connection, and its budget.
struct busy_wait_context {
  sqlite3* db;
  std::chrono::milliseconds budget;
};

// Makes `context.db` wait as described above; replaces any busy timeout or
// handler it had. `context` must outlive the handle; the caller owns the handle.
void install_busy_wait(const busy_wait_context& context);

// A busy wait on this thread counts its budget from `began`, while it is set,
// rather than from the moment SQLite first finds the file locked: for a
// statement that has already waited for its turn among this process's
// writers (write_queue.h). Empty: from that moment again.
void count_busy_wait_from(std::optional<std::chrono::steady_clock::time_point> began);

// Tells one waiting connection that a statement of this process has ended and
// may have released a lock. Costs one atomic read when nobody waits.
void signal_statement_end();

// Blocks until signal_statement_end() is called or `limit` passes; true when
// woken by a signal (or, rarely, spuriously). Used by the handler.
bool wait_for_statement_end(std::chrono::microseconds limit);

// How many threads are in wait_for_statement_end() now, counted once they can
// no longer miss a signal: lets a caller know that a signal has someone to
// wake.
int statement_end_waiters();

}  // namespace store
