#include "store/pool.h"

#include <algorithm>

namespace store {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

}  // namespace

// A take() waiting in line. The one who gives a connection back hands it a
// connection, or the right to open one in the place of a connection it
// closed, under the pool's lock, and wakes it once the lock is released:
// by then the waiter may have returned, so both hold it.
struct pool::waiter {
  std::condition_variable woken;
  connection* handed = nullptr;
  bool may_open = false;  // counted in opening_ for it
  bool served() const { return handed != nullptr || may_open; }
};

pool::pool(std::unique_ptr<const connector> source)
    : source_(std::move(source)),
      rules_(source_->rules()),
      writes_(*this, source_->lock_wait_budget()) {
  // Started last, once every member it uses is there.
  if (rules_.idle_limit > pool_rules::duration::zero() && rules_.idle_limit != pool_rules::never)
    idle_closer_ = std::thread([this] { close_idle_until_stopped(); });
}

pool::~pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  idle_changed_.notify_one();
  if (idle_closer_.joinable()) idle_closer_.join();
}

text::status pool::take(connection*& out) {
  std::unique_lock lock(mutex_);
  // While a connection is idle nobody waits: a connection given back goes
  // to the first waiter before it may go idle.
  while (!idle_.empty()) {
    connection* c = idle_.back().c;
    idle_.pop_back();
    lock.unlock();
    // Asked outside the lock: it may read from the server.
    if (c->still_usable()) {
      out = c;
      return {};
    }
    give_back(c);  // closes it, and frees its place for a waiter
    lock.lock();
  }
  if (open_.size() + opening_ < rules_.most_open) {
    ++opening_;
    lock.unlock();
    return open_counted(out);
  }
  return wait_in_line(lock, out);
}

text::status pool::wait_in_line(std::unique_lock<std::mutex>& lock, connection*& out) {
  auto me = std::make_shared<waiter>();
  waiters_.push_back(me);
  if (!me->woken.wait_for(lock, rules_.wait_budget, [&] { return me->served(); })) {
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), me));
    return text::status::failure(no_free_connection_text(rules_.wait_budget));
  }
  if (me->handed != nullptr) {
    out = me->handed;
    return {};
  }
  lock.unlock();
  return open_counted(out);
}

text::status pool::open_counted(connection*& out) {
  std::unique_ptr<connection> opened;
  text::status status = source_->open(opened);
  std::shared_ptr<waiter> next;
  {
    std::lock_guard lock(mutex_);
    --opening_;
    if (status.ok()) {
      out = opened.get();
      open_.emplace(out, open_connection{std::move(opened), clock::now()});
      return {};
    }
    // The place is free again, for the first waiter to try.
    if ((next = first_waiter())) {
      next->may_open = true;
      ++opening_;
    }
  }
  if (next) next->woken.notify_one();
  return status;
}

std::shared_ptr<pool::waiter> pool::first_waiter() {
  if (waiters_.empty()) return nullptr;
  std::shared_ptr<waiter> first = std::move(waiters_.front());
  waiters_.pop_front();
  return first;
}

bool pool::reusable(const open_connection& entry, clock::time_point now) const {
  return duration_cast<milliseconds>(now - entry.opened) <= rules_.age_limit;
}

bool pool::room_among_idle() const {
  // Where idle ones expire, the idle-closing thread trims them later.
  return rules_.idle_limit > pool_rules::duration::zero() || idle_.size() < rules_.kept_idle;
}

void pool::give_back(connection* c) {
  // Asked before the lock: the connection is still the caller's.
  const bool usable = c->usable();
  const clock::time_point now = clock::now();
  std::unique_ptr<connection> closing;
  std::shared_ptr<waiter> next;
  bool idle_closer_may_sleep_too_long = false;
  {
    std::lock_guard lock(mutex_);
    auto found = open_.find(c);
    const bool reused = usable && reusable(found->second, now);
    if (reused && (next = first_waiter())) {
      next->handed = c;
    } else if (reused && room_among_idle()) {
      idle_.push_back({c, now});
      // The thread waits without a deadline while no more are idle than kept.
      idle_closer_may_sleep_too_long = idle_.size() == rules_.kept_idle + 1;
    } else {
      closing = std::move(found->second.c);
      open_.erase(found);
      if ((next = first_waiter())) {
        next->may_open = true;
        ++opening_;
      }
    }
  }
  if (next) next->woken.notify_one();
  if (idle_closer_may_sleep_too_long) idle_changed_.notify_one();
  // `closing`, if set, closes here, outside the lock.
}

void pool::close_idle_until_stopped() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (idle_.size() <= rules_.kept_idle) {
      idle_changed_.wait(lock);
      continue;
    }
    // The front has been idle longest; the ones taken next are the back's.
    const clock::time_point expires = idle_.front().since + rules_.idle_limit;
    if (clock::now() < expires) {
      idle_changed_.wait_until(lock, expires);
      continue;
    }
    auto found = open_.find(idle_.front().c);
    idle_.pop_front();
    std::unique_ptr<connection> closing = std::move(found->second.c);
    open_.erase(found);
    lock.unlock();
    closing.reset();  // outside the lock
    lock.lock();
  }
}

std::size_t pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

std::size_t pool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace store
