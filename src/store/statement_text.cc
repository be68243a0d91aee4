#include "store/statement_text.h"

#include "store/pool.h"

namespace store {

statement_text::statement_text(std::shared_ptr<store::pool> owner, std::string text,
                               bool may_write, connection* kept,
                               std::unique_ptr<statement> compiled)
    : pool(std::move(owner)),
      sql(std::move(text)),
      writes(may_write),
      kept_(kept),
      compiled_(std::move(compiled)) {}

statement_text::~statement_text() {
  std::unique_lock lock(mutex_);
  give_back_unused(lock);
}

bool statement_text::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

statement* statement_text::begin_use() {
  std::lock_guard lock(mutex_);
  if (released_ || in_use_ || kept_ == nullptr) return nullptr;
  in_use_ = true;
  return compiled_.get();
}

void statement_text::end_use() {
  std::unique_lock lock(mutex_);
  in_use_ = false;
  // A lost connection is not run on again: it goes back now, so the pool
  // closes it, and later operations take connections of their own.
  if (released_ || !kept_->usable()) give_back_unused(lock);
}

void statement_text::release() {
  std::unique_lock lock(mutex_);
  released_ = true;
  give_back_unused(lock);
}

void statement_text::give_back_unused(std::unique_lock<std::mutex>& lock) {
  if (kept_ == nullptr || in_use_) return;
  connection* c = kept_;
  std::unique_ptr<statement> freed = std::move(compiled_);
  kept_ = nullptr;
  lock.unlock();
  // The statement goes before its connection, and neither under the lock:
  // freeing and giving back may do I/O.
  freed.reset();
  pool->give_back(c);
}

}  // namespace store
