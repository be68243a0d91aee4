#include "store/write_queue.h"

#include <algorithm>
#include <optional>
#include <string>

#include "store/pool.h"

namespace store {
namespace {

using steady = std::chrono::steady_clock;

// How many writes of others a leader runs before it hands the turn on, so
// that its own answer is not held up for long.
constexpr int batch_limit = 32;

// While it lives, the engine's wait for a lock on `c` counts from `queued`.
class lock_wait_clock {
 public:
  lock_wait_clock(connection& c, steady::time_point queued) : connection_(c) {
    connection_.count_lock_wait_from(queued);
  }
  ~lock_wait_clock() { connection_.count_lock_wait_from(std::nullopt); }
  lock_wait_clock(const lock_wait_clock&) = delete;
  lock_wait_clock& operator=(const lock_wait_clock&) = delete;

 private:
  connection& connection_;
};

}  // namespace

struct write_queue::waiting {
  waiting(const write& w, steady::time_point when) : work(&w), queued(when) {}

  const write* work;
  steady::time_point queued;
  bool begun = false;  // taken by a leader
  bool done = false;   // run; `result` holds its status
  bool leads = false;  // handed the turn
  text::status result;
  std::condition_variable changed;
};

text::status write_queue::run(const write& w) {
  waiting mine(w, steady::now());
  std::unique_lock lock(mutex_);
  if (led_) {
    queue_.push_back(&mine);
    auto settled = [&mine] { return mine.done || mine.leads; };
    if (!mine.changed.wait_until(lock, mine.queued + budget_, settled) && !mine.begun) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), &mine));
      return text::status::failure(std::string(locked_text));
    }
    mine.changed.wait(lock, settled);  // begun before the budget passed
    if (mine.done) return mine.result;
  }
  led_ = true;
  lead(lock, mine);
  return mine.result;
}

void write_queue::lead(std::unique_lock<std::mutex>& lock, waiting& first) {
  connection* c = nullptr;
  lock.unlock();
  first.result = run_one(first, c);
  lock.lock();
  for (int run = 0; run < batch_limit && !queue_.empty(); ++run) {
    waiting* next = queue_.front();
    queue_.pop_front();
    next->begun = true;
    lock.unlock();
    text::status result = run_one(*next, c);
    lock.lock();
    next->result = std::move(result);
    next->done = true;
    next->changed.notify_one();  // under the lock: `next` lives on its waiter's stack
  }
  // The connection goes back before the turn does, so that the next leader
  // finds it on top of the idle ones, its cache still warm.
  if (c != nullptr) {
    lock.unlock();
    pool_.give_back(c);
    lock.lock();
  }
  if (queue_.empty()) {
    led_ = false;
    return;
  }
  waiting* heir = queue_.front();
  queue_.pop_front();
  heir->begun = true;
  heir->leads = true;
  heir->changed.notify_one();
}

text::status write_queue::run_one(const waiting& w, connection*& c) {
  if (c == nullptr) {
    if (text::status taken = pool_.take(c); !taken.ok()) return taken;
  }
  lock_wait_clock clock(*c, w.queued);
  return (*w.work)(*c);
}

}  // namespace store
