#include "store/sqlite/busy_wait.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace store {
namespace {

using std::chrono::microseconds;
using steady = std::chrono::steady_clock;

constexpr microseconds committing_first{50};
constexpr microseconds committing_longest{1000};
constexpr microseconds queued_first{5000};
constexpr microseconds queued_longest{100000};

// `first`, doubled once per earlier try, never beyond `longest`.
microseconds doubling(microseconds first, microseconds longest, int tries) {
  microseconds step = first;
  for (int i = 0; i < tries && step < longest; ++i) step *= 2;
  return std::min(step, longest);
}

// Where waiting connections sleep until a statement ends. Never destroyed, so
// that a thread still stepping while the process exits finds it whole.
struct statement_ends {
  std::mutex mutex;
  std::condition_variable ended;
  std::atomic<int> waiters{0};
};

statement_ends& ends() {
  static statement_ends* const instance = new statement_ends;
  return *instance;
}

// When the current wait of this thread began. A thread steps one connection
// at a time, and SQLite calls the handler with tries == 0 at every new wait.
thread_local steady::time_point wait_began;

// Set by a busy_clock_scope: when the statement being stepped began to wait.
thread_local std::optional<steady::time_point> statement_began;

int on_busy(void* context, int tries) {
  const auto& waiting = *static_cast<const busy_wait_context*>(context);
  steady::time_point now = steady::now();
  if (tries == 0) wait_began = statement_began.value_or(now);
  bool committing = sqlite3_txn_state(waiting.db, nullptr) == SQLITE_TXN_WRITE;
  busy_waiter who = committing ? busy_waiter::committing : busy_waiter::queued;
  std::optional<microseconds> wait =
      busy_wait_before_retry(who, tries, now - wait_began, waiting.budget);
  if (!wait) return 0;  // SQLite fails the statement with "database is locked"
  if (committing) {
    std::this_thread::sleep_for(*wait);
  } else {
    wait_for_statement_end(*wait);
  }
  return 1;
}

}  // namespace

std::optional<microseconds> busy_wait_before_retry(busy_waiter who, int tries,
                                                   steady::duration waited,
                                                   std::chrono::milliseconds budget) {
  if (waited >= budget) return std::nullopt;
  microseconds step = who == busy_waiter::committing
                          ? doubling(committing_first, committing_longest, tries)
                          : doubling(queued_first, queued_longest, tries);
  microseconds left = std::chrono::ceil<microseconds>(budget - waited);
  return std::min(step, left);
}

void count_busy_wait_from(std::optional<steady::time_point> began) { statement_began = began; }

void install_busy_wait(const busy_wait_context& context) {
  sqlite3_busy_handler(context.db, on_busy, const_cast<busy_wait_context*>(&context));
}

void signal_statement_end() {
  statement_ends& e = ends();
  if (e.waiters.load() == 0) return;
  // Taking the mutex orders this after a waiter that has counted itself but
  // not yet begun to wait, so that the signal reaches it.
  { std::lock_guard lock(e.mutex); }
  e.ended.notify_one();
}

bool wait_for_statement_end(microseconds limit) {
  statement_ends& e = ends();
  std::unique_lock lock(e.mutex);
  ++e.waiters;
  std::cv_status woken = e.ended.wait_for(lock, limit);
  --e.waiters;
  return woken == std::cv_status::no_timeout;
}

int statement_end_waiters() { return ends().waiters.load(); }

}  // namespace store
