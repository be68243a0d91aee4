#include "store/pool.h"

#include <sqlite3.h>

#include <algorithm>

#include "store/connection.h"
#include "store/statement_state.h"

namespace store {
namespace {

constexpr std::size_t max_idle = 2;

template <typename T>
void erase_value(std::vector<T>& items, const T& value) {
  items.erase(std::remove(items.begin(), items.end(), value), items.end());
}

// Every statement compiled on a connection is finalized before it closes, so
// that none is left behind on a half-closed (zombie) connection.
void close_connection(std::unique_ptr<connection> c, const std::vector<sqlite3_stmt*>& statements) {
  for (sqlite3_stmt* stmt : statements) sqlite3_finalize(stmt);
  sqlite3_close_v2(c->handle);
}

}  // namespace

pool::pool(std::string path) : path_(std::move(path)) {}

pool::~pool() {
  for (auto& [key, c] : open_) {
    for (sqlite3_stmt* stmt : c->doomed) sqlite3_finalize(stmt);
    sqlite3_close_v2(c->handle);
  }
}

text::status pool::take(connection*& out) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      out = idle_.back();
      idle_.pop_back();
      out->idle = false;
      return {};
    }
  }
  sqlite3* handle = nullptr;
  if (text::status opened = open_connection(path_, handle); !opened.ok()) return opened;
  auto c = std::make_unique<connection>();
  c->handle = handle;
  std::lock_guard lock(mutex_);
  out = c.get();
  open_.emplace(out, std::move(c));
  return {};
}

void pool::give_back(connection* c) {
  std::vector<sqlite3_stmt*> compiled_here;
  std::unique_ptr<connection> closing;
  {
    std::lock_guard lock(mutex_);
    // Released while we owned the connection. Every statement is reset before
    // its connection comes back, so finalizing touches no file.
    for (sqlite3_stmt* stmt : c->doomed) sqlite3_finalize(stmt);
    c->doomed.clear();
    if (idle_.size() < max_idle) {
      c->idle = true;
      idle_.push_back(c);
      return;
    }
    // The statements compiled here are forgotten by their prepared
    // statements, which compile again elsewhere when they next run.
    for (statement_state* s : c->statements) {
      auto found = s->compiled.find(c);
      compiled_here.push_back(found->second);
      s->compiled.erase(found);
    }
    auto found = open_.find(c);
    closing = std::move(found->second);
    open_.erase(found);
  }
  close_connection(std::move(closing), compiled_here);
}

std::size_t pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

bool pool::released(const statement_state& s) const {
  std::lock_guard lock(mutex_);
  return s.released;
}

text::status pool::compiled_on(const statement_state& s, connection* c, sqlite3_stmt*& out) const {
  std::lock_guard lock(mutex_);
  if (s.released) return closed_statement();
  auto found = s.compiled.find(c);
  out = found == s.compiled.end() ? nullptr : found->second;
  return {};
}

text::status pool::remember(statement_state& s, connection* c, sqlite3_stmt* stmt) {
  std::lock_guard lock(mutex_);
  if (s.released) return closed_statement();
  s.compiled.emplace(c, stmt);
  c->statements.push_back(&s);
  return {};
}

void pool::release(statement_state& s) {
  std::lock_guard lock(mutex_);
  if (s.released) return;
  s.released = true;
  for (auto [c, stmt] : s.compiled) {
    erase_value(c->statements, &s);
    // An idle connection runs nothing, and the statement is reset, so
    // finalizing it here is quick and cannot wait on the file.
    if (c->idle) {
      sqlite3_finalize(stmt);
    } else {
      c->doomed.push_back(stmt);
    }
  }
  s.compiled.clear();
}

}  // namespace store
