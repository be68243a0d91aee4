// Connections that reach no database, for the tests of the neutral store:
// the pool, the writers' queue and the database handle over them, linked
// with no engine.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "store/connection.h"

namespace store::testing {

// What the connections of one connector share with the test.
class fake_server {
 public:
  std::atomic<int> opened{0};
  std::atomic<int> open_now{0};
  std::atomic<int> compiled{0};
  // Set, a connection that comes back says it has been lost.
  std::atomic<bool> losing{false};

  // While steps are held, each step waits at a gate until they are let go.
  void hold_steps() {
    std::lock_guard lock(gate_);
    held_ = true;
  }
  void let_steps_go() {
    std::lock_guard lock(gate_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits, for 30 s at the most, until `n` steps wait at the gate; whether
  // they do.
  bool steps_waiting(int n) {
    std::unique_lock lock(gate_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ == n; });
  }
  // For the statements: passes the gate.
  void step_through_gate() {
    std::unique_lock lock(gate_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
  }

 private:
  std::mutex gate_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

// A statement that runs nothing: one empty step, no columns.
class fake_statement final : public statement {
 public:
  fake_statement(fake_server& server, bool writes) : server_(server), writes_(writes) {}
  bool writes() const override { return writes_; }
  text::status bind(std::span<const param>) override { return {}; }
  text::status step(bool& on_row) override {
    server_.step_through_gate();
    on_row = false;
    return {};
  }
  void reset() override {}
  void clear_bindings() override {}
  int column_count() const override { return 0; }
  std::string column_name(int) const override { return {}; }
  value column_value(int) override { return null_value{}; }

 private:
  fake_server& server_;
  const bool writes_;
};

// A statement whose text begins with "INSERT" writes; "FAIL" fails to compile
// with "no such table: FAIL".
class fake_connection final : public connection {
 public:
  explicit fake_connection(fake_server& server) : server_(server) { ++server_.open_now; }
  ~fake_connection() override { --server_.open_now; }

  text::status compile(std::string_view sql, std::unique_ptr<statement>& out) override {
    if (sql.starts_with("FAIL")) return text::status::failure("no such table: FAIL");
    ++server_.compiled;
    out = std::make_unique<fake_statement>(server_, sql.starts_with("INSERT"));
    return {};
  }
  bool usable() const override { return !server_.losing; }

 private:
  fake_server& server_;
};

class fake_connector final : public connector {
 public:
  fake_connector(fake_server& server, std::size_t idle_kept,
                 std::chrono::milliseconds lock_wait = std::chrono::milliseconds(200))
      : server_(server), idle_kept_(idle_kept), lock_wait_(lock_wait) {}

  text::status open(std::unique_ptr<connection>& out) const override {
    ++server_.opened;
    out = std::make_unique<fake_connection>(server_);
    return {};
  }
  bool queues_writes() const override { return true; }
  std::chrono::milliseconds lock_wait_budget() const override { return lock_wait_; }
  std::size_t idle_connections_kept() const override { return idle_kept_; }

 private:
  fake_server& server_;
  const std::size_t idle_kept_;
  const std::chrono::milliseconds lock_wait_;
};

}  // namespace store::testing
