// Connections that reach no database, for the tests of the neutral store:
// the pool and the writers' queue over them, linked with no engine.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "store/connection.h"

namespace store::testing {

// A statement that runs nothing: one empty step, no columns.
class fake_statement final : public statement {
 public:
  explicit fake_statement(bool writes) : writes_(writes) {}
  bool writes() const override { return writes_; }
  text::status bind(std::span<const param>) override { return {}; }
  text::status step(bool& on_row) override {
    on_row = false;
    return {};
  }
  void reset() override {}
  void clear_bindings() override {}
  int column_count() const override { return 0; }
  std::string column_name(int) const override { return {}; }
  value column_value(int) override { return null_value{}; }

 private:
  const bool writes_;
};

// What the connections of one connector share with the test.
struct fake_server {
  std::atomic<int> opened{0};
  std::atomic<int> open_now{0};
  std::atomic<int> compiled{0};
  // Set, a connection that comes back says it has been lost.
  std::atomic<bool> losing{false};
  // Set, opening fails with "connection refused".
  std::atomic<bool> refusing{false};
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
    out = std::make_unique<fake_statement>(sql.starts_with("INSERT"));
    return {};
  }
  bool usable() const override { return !server_.losing; }

 private:
  fake_server& server_;
};

class fake_connector final : public connector {
 public:
  fake_connector(fake_server& server, pool_rules rules,
                 std::chrono::milliseconds lock_wait = std::chrono::milliseconds(200))
      : server_(server), rules_(rules), lock_wait_(lock_wait) {}
  // Opening as many as asked for, keeping `idle_kept` idle.
  fake_connector(fake_server& server, std::size_t idle_kept,
                 std::chrono::milliseconds lock_wait = std::chrono::milliseconds(200))
      : fake_connector(server, pool_rules{.kept_idle = idle_kept}, lock_wait) {}

  text::status open(std::unique_ptr<connection>& out) const override {
    if (server_.refusing) return text::status::failure("connection refused");
    ++server_.opened;
    out = std::make_unique<fake_connection>(server_);
    return {};
  }
  bool queues_writes() const override { return true; }
  std::chrono::milliseconds lock_wait_budget() const override { return lock_wait_; }
  pool_rules rules() const override { return rules_; }

 private:
  fake_server& server_;
  const pool_rules rules_;
  const std::chrono::milliseconds lock_wait_;
};

}  // namespace store::testing
