/*
 * Prepares a pooled context for a request and walks its handler chain. A context from take() still
 * holds what its last request left, so reset() has to run before set_chain() and next().
 */
#include "frame/http/context.h"

#include "frame/console/console.h"

namespace frame {

void context::reset(wire* out) {
  request_.method.clear();
  request_.target.clear();
  request_.path.clear();
  request_.query.clear();
  request_.version = 11;
  request_.header.clear();
  request_.peer.clear();
  request_.body = nullptr;
  response_.reset(out, {});
  chain_ = nullptr;
  position_ = 0;
  aborted_ = false;
  catch_all_.clear();
  errors_.clear();
}

// Only the pointer is kept, so the chain must stay alive and unchanged until the last next() has
// returned.
void context::set_chain(const std::vector<handler>* chain, std::string catch_all) {
  chain_ = chain;
  position_ = 0;
  catch_all_ = std::move(catch_all);
}

void context::next() {
  while (chain_ && position_ < chain_->size() && !aborted_) {
    // The position moves on before the call, so a handler may call next() itself: with chain A, B,
    // A's call runs B, and the outer loop then finds nothing left.
    handler member = (*chain_)[position_++];
    member(*this);
  }
}

void context::set_status(int code) {
  int recorded = response_.status();
  if (!response_.set_status(code)) {
    debug_print("[WARNING] Headers were already written. Wanted to override status code " +
                std::to_string(recorded) + " with " + std::to_string(code));
  }
}

void context::record_error(request_error::kind type, std::string text) {
  errors_.push_back({type, std::move(text)});
}

std::unique_ptr<context> context_pool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<context> ctx = std::move(idle_.back());
      idle_.pop_back();
      return ctx;
    }
  }
  return std::make_unique<context>();
}

void context_pool::give_back(std::unique_ptr<context> ctx) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(ctx));
}

}  // namespace frame
