// The pool over connections that reach no database: how many it opens and
// keeps idle is the connector's to say, requests beyond the bound wait in
// turn within a budget, and a lost, aged or long idle connection is closed.
#include "store/pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_connector.h"

namespace store {
namespace {

// Takes `n` connections at once, then gives them all back.
void take_at_once(pool& p, int n) {
  // No connection goes back until all `n` are held, so the pool must have `n` open at once; taking
  // and returning them one by one could reuse a single connection.
  std::vector<connection*> taken(n);
  for (connection*& c : taken) ASSERT_TRUE(p.take(c).ok());
  for (connection* c : taken) p.give_back(c);
}

TEST(pool, KeepsAsManyIdleAsTheConnectorSays) {
  for (std::size_t kept : {0u, 1u, 3u}) {
    SCOPED_TRACE(kept);
    testing::fake_server server;
    pool p(std::make_unique<testing::fake_connector>(server, kept));
    take_at_once(p, 5);
    EXPECT_EQ(p.open_connections(), kept);
    // The server's own count falls in the connection's destructor, so this shows the surplus ones
    // were really destroyed, not just dropped from the pool's count.
    EXPECT_EQ(server.open_now, static_cast<int>(kept));
    take_at_once(p, 5);  // the kept ones serve again
    // The first round opens 5 and the second only what the idle ones cannot cover: with 3 kept
    // that is 5 + 2 = 7, with none kept 10.
    EXPECT_EQ(server.opened, 5 + 5 - static_cast<int>(kept));
  }
}

TEST(pool, ALostConnectionIsClosedWhenGivenBack) {
  testing::fake_server server;
  pool p(std::make_unique<testing::fake_connector>(server, 2));
  connection* c = nullptr;
  ASSERT_TRUE(p.take(c).ok());
  // Set while the connection is out, so the pool can first learn of the loss in give_back(). There
  // is room for two idle ones, so the loss alone explains the closing.
  server.losing = true;
  p.give_back(c);
  EXPECT_EQ(p.open_connections(), 0u);
  EXPECT_EQ(server.open_now, 0);
}

using namespace std::chrono_literals;

// Whether `condition` holds within ten seconds, asked every millisecond.
bool soon(const std::function<bool()>& condition) {
  // The condition is asked before the clock, so one that already holds passes without sleeping.
  // Tests use this to learn that another thread has begun to wait, which no call reports to them.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(pool, AConnectionLostWhileIdleIsClosedWhenTakenAndAnotherServes) {
  testing::fake_server server;
  pool p(std::make_unique<testing::fake_connector>(server, 2));
  connection* c = nullptr;
  ASSERT_TRUE(p.take(c).ok());
  p.give_back(c);
  server.losing = true;  // while idle
  ASSERT_TRUE(p.take(c).ok());
  // The flag is still set when the replacement opens, so that one would call itself lost too. A
  // count of exactly 2 shows that take() hands over a fresh connection without discarding it in
  // turn.
  EXPECT_EQ(server.opened, 2);
  EXPECT_EQ(p.open_connections(), 1u);
  server.losing = false;
  p.give_back(c);
}

TEST(bounded_pool, OpensNoMoreThanTheBoundAndHandsAGivenBackConnectionToTheWaiter) {
  testing::fake_server server;
  pool p(std::make_unique<testing::fake_connector>(server, pool_rules{.most_open = 2}));
  connection* first = nullptr;
  connection* second = nullptr;
  ASSERT_TRUE(p.take(first).ok());
  ASSERT_TRUE(p.take(second).ok());
  connection* third = nullptr;
  std::thread waiting([&] { EXPECT_TRUE(p.take(third).ok()); });
  // Without this, give_back() could run before the thread's take(), which would then find an idle
  // connection and never wait.
  ASSERT_TRUE(soon([&] { return p.waiting() == 1; }));
  p.give_back(second);
  // The thread writes `third`, so it may be read only after the join.
  waiting.join();
  EXPECT_EQ(third, second);
  EXPECT_EQ(server.opened, 2);
  p.give_back(first);
  p.give_back(third);
  EXPECT_EQ(p.open_connections(), 2u) << "every connection is kept up to the bound";
}

TEST(bounded_pool, ServesWaitersInTheOrderTheyCame) {
  testing::fake_server server;
  pool p(std::make_unique<testing::fake_connector>(server, pool_rules{.most_open = 1}));
  connection* held = nullptr;
  ASSERT_TRUE(p.take(held).ok());
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      connection* c = nullptr;
      ASSERT_TRUE(p.take(c).ok());
      {
        // Recorded before the connection is given back: with only one connection, the next waiter
        // cannot be served until this one has its number in the list.
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }
      p.give_back(c);
    });
    // The next thread starts only once this one is counted as waiting, which fixes the order of
    // arrival as 0 to 4.
    ASSERT_TRUE(soon([&] { return p.waiting() == std::size_t(i) + 1; }));
  }
  p.give_back(held);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(server.opened, 1);
}

TEST(bounded_pool, AWaitFailsAfterItsBudgetWithItsText) {
  testing::fake_server server;
  pool p(std::make_unique<testing::fake_connector>(
      server, pool_rules{.most_open = 1, .wait_budget = 50ms}));
  connection* held = nullptr;
  ASSERT_TRUE(p.take(held).ok());
  connection* waited = nullptr;
  const auto began = std::chrono::steady_clock::now();
  text::status taken = p.take(waited);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);
  EXPECT_EQ(taken.text(), "no database connection free within 50 ms");
  // A waiter that gave up must leave the queue; otherwise the connection given back below could go
  // to it, and with a bound of 1 the next take() would find none free.
  EXPECT_EQ(p.waiting(), 0u);
  p.give_back(held);
  EXPECT_TRUE(p.take(waited).ok()) << "the failed wait left nothing behind";
  p.give_back(waited);
}

// A connection that is closed rather than kept frees its place: the first
// waiter opens one of its own there.
TEST(bounded_pool, AWaiterOpensInThePlaceOfAClosedConnection) {
  struct closing_case {
    const char* name;
    pool_rules rules;
    bool lose;
  };
  const closing_case cases[] = {
      {"lost", {.most_open = 1}, true},
      {"older than the age limit", {.most_open = 1, .age_limit = 1ms}, false},
  };
  for (const closing_case& each : cases) {
    SCOPED_TRACE(each.name);
    testing::fake_server server;
    pool p(std::make_unique<testing::fake_connector>(server, each.rules));
    connection* held = nullptr;
    ASSERT_TRUE(p.take(held).ok());
    connection* waited = nullptr;
    std::thread waiting([&] { EXPECT_TRUE(p.take(waited).ok()); });
    ASSERT_TRUE(soon([&] { return p.waiting() == 1; }));
    // Past the age limit: the clock is read, not slept on.
    const auto aged = std::chrono::steady_clock::now() + 2ms;
    // The held connection was opened before `aged` was computed, so it is now more than 2 ms old,
    // past the 1 ms limit of the second case. The first case has no need of the delay.
    ASSERT_TRUE(soon([&] { return std::chrono::steady_clock::now() > aged; }));
    server.losing = each.lose;
    p.give_back(held);
    waiting.join();
    server.losing = false;
    // One open for `held` and one by the waiter, which shows that the waiter did not receive the
    // closed connection.
    EXPECT_EQ(server.opened, 2);
    p.give_back(waited);
  }
}

TEST(bounded_pool, AFailedOpenFreesItsPlace) {
  testing::fake_server server;
  pool p(std::make_unique<testing::fake_connector>(server, pool_rules{.most_open = 1}));
  server.refusing = true;
  connection* c = nullptr;
  EXPECT_EQ(p.take(c).text(), "connection refused");
  server.refusing = false;
  // The bound is 1, so if the refused open still counted as open, this take() would have to wait
  // for a place that nobody could free.
  ASSERT_TRUE(p.take(c).ok());
  p.give_back(c);
}

TEST(bounded_pool, ClosesConnectionsIdleBeyondTheLimitDownToTheKeptOnes) {
  testing::fake_server server;
  pool p(std::make_unique<testing::fake_connector>(
      server, pool_rules{.most_open = 8, .kept_idle = 2, .idle_limit = 20ms}));
  take_at_once(p, 6);
  // Only open_connections() is called while waiting, so the pool must close the four surplus
  // connections without a take() or give_back() to prompt it.
  EXPECT_TRUE(soon([&] { return p.open_connections() == 2; })) << p.open_connections();
  take_at_once(p, 2);
  EXPECT_EQ(server.opened, 6) << "the kept ones serve again";
  EXPECT_EQ(p.open_connections(), 2u);
}

}  // namespace
}  // namespace store
