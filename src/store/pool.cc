#include "store/pool.h"

namespace store {

pool::pool(std::unique_ptr<const connector> source)
    : source_(std::move(source)),
      idle_kept_(source_->idle_connections_kept()),
      writes_(*this, source_->lock_wait_budget()) {}

pool::~pool() = default;

text::status pool::take(connection*& out) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      out = idle_.back();
      idle_.pop_back();
      return {};
    }
  }
  std::unique_ptr<connection> opened;
  if (text::status status = source_->open(opened); !status.ok()) return status;
  std::lock_guard lock(mutex_);
  out = opened.get();
  open_.emplace(out, std::move(opened));
  return {};
}

void pool::give_back(connection* c) {
  // Asked before the lock: the connection is still the caller's.
  bool keep = c->usable();
  std::unique_ptr<connection> closing;
  {
    std::lock_guard lock(mutex_);
    if (keep && idle_.size() < idle_kept_) {
      idle_.push_back(c);
      return;
    }
    auto found = open_.find(c);
    closing = std::move(found->second);
    open_.erase(found);
  }
  // Closed here, outside the lock.
}

std::size_t pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

}  // namespace store
