#include "store/pool.h"

#include <algorithm>

#include "store/statement_state.h"

namespace store {
namespace {

template <typename T>
void erase_value(std::vector<T>& items, const T& value) {
  items.erase(std::remove(items.begin(), items.end(), value), items.end());
}

// Every statement compiled on a connection is freed before it closes, so
// that none is left behind on a half-closed connection.
void close_connection(std::unique_ptr<pooled_connection> c,
                      std::vector<std::unique_ptr<statement>> statements) {
  statements.clear();
  c->doomed.clear();
  c->link.reset();
}

}  // namespace

pool::pool(std::unique_ptr<const connector> source) : source_(std::move(source)) {}

pool::~pool() {
  for (auto& [key, c] : open_) {
    c->doomed.clear();
    c->link.reset();
  }
}

text::status pool::take(pooled_connection*& out) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      out = idle_.back();
      idle_.pop_back();
      out->idle = false;
      return {};
    }
  }
  std::unique_ptr<connection> link;
  if (text::status opened = source_->open(link); !opened.ok()) return opened;
  auto c = std::make_unique<pooled_connection>();
  c->link = std::move(link);
  std::lock_guard lock(mutex_);
  out = c.get();
  open_.emplace(out, std::move(c));
  return {};
}

void pool::give_back(pooled_connection* c) {
  std::vector<std::unique_ptr<statement>> compiled_here;
  std::unique_ptr<pooled_connection> closing;
  {
    std::lock_guard lock(mutex_);
    // Released while we owned the connection. Every statement is reset before
    // its connection comes back, so freeing it touches no file and no server.
    c->doomed.clear();
    if (idle_.size() < source_->idle_connections_kept() && c->link->usable()) {
      c->idle = true;
      idle_.push_back(c);
      return;
    }
    // The statements compiled here are forgotten by their prepared
    // statements, which compile again elsewhere when they next run.
    for (statement_state* s : c->statements) {
      auto found = s->compiled.find(c);
      compiled_here.push_back(std::move(found->second));
      s->compiled.erase(found);
    }
    auto found = open_.find(c);
    closing = std::move(found->second);
    open_.erase(found);
  }
  close_connection(std::move(closing), std::move(compiled_here));
}

std::size_t pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

bool pool::released(const statement_state& s) const {
  std::lock_guard lock(mutex_);
  return s.released;
}

text::status pool::compiled_on(const statement_state& s, pooled_connection* c,
                               statement*& out) const {
  std::lock_guard lock(mutex_);
  if (s.released) return closed_statement();
  auto found = s.compiled.find(c);
  out = found == s.compiled.end() ? nullptr : found->second.get();
  return {};
}

text::status pool::remember(statement_state& s, pooled_connection* c,
                            std::unique_ptr<statement>& stmt) {
  std::lock_guard lock(mutex_);
  if (s.released) return closed_statement();
  s.compiled.emplace(c, std::move(stmt));
  c->statements.push_back(&s);
  return {};
}

void pool::release(statement_state& s) {
  std::lock_guard lock(mutex_);
  if (s.released) return;
  s.released = true;
  for (auto& [c, stmt] : s.compiled) {
    erase_value(c->statements, &s);
    // An idle connection runs nothing, and the statement is reset, so
    // freeing it here is quick and waits on no file and no server.
    if (c->idle) {
      stmt.reset();
    } else {
      c->doomed.push_back(std::move(stmt));
    }
  }
  s.compiled.clear();
}

}  // namespace store
