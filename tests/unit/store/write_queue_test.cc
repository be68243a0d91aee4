// The writers' queue: every write runs once, one at a time, on a connection
// of the pool; one that cannot begin within the budget fails as a locked
// file would.
#include "store/write_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "fake_connector.h"
#include "store/pool.h"

namespace store {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The budget is short, so that the test of giving up waits little; the
// bounds on that wait are wide, for a loaded machine.
constexpr auto budget = 200ms;

class write_queue_test : public ::testing::Test {
 protected:
  write_queue& writes() { return *pool_.writes(); }
  std::size_t open_connections() const { return pool_.open_connections(); }

 private:
  testing::fake_server server_;
  pool pool_{std::make_unique<testing::fake_connector>(server_, 2, budget)};
};

TEST_F(write_queue_test, RunsEveryWriteOnceAndOneAtATime) {
  constexpr int threads = 16, writes_each = 50;
  std::atomic<int> running{0}, most_at_once{0}, ran{0};
  write_queue::write count = [&](connection&) -> text::status {
    int now = ++running;
    for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
    }
    ++ran;
    --running;
    return {};
  };
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < writes_each; ++i) EXPECT_TRUE(writes().run(count).ok());
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(ran, threads * writes_each);
  EXPECT_EQ(most_at_once, 1);
  EXPECT_LE(open_connections(), 2u) << "the writers share their connection";
}

TEST_F(write_queue_test, AWriteThatCannotBeginWithinTheBudgetFailsAsLocked) {
  std::latch leading(1), gave_up(1);
  write_queue::write hold_the_turn = [&](connection&) -> text::status {
    leading.count_down();
    // The turn is held until the waiter has given up, so that it cannot
    // come however late the waiter gives up.
    gave_up.wait();
    return {};
  };
  std::thread leader([&] { EXPECT_TRUE(writes().run(hold_the_turn).ok()); });
  leading.wait();
  bool ran = false;
  write_queue::write never_runs = [&](connection&) -> text::status {
    ran = true;
    return {};
  };
  auto began = steady::now();
  text::status waited = writes().run(never_runs);
  auto took = steady::now() - began;
  gave_up.count_down();
  leader.join();
  EXPECT_EQ(waited.text(), "database is locked");
  EXPECT_FALSE(ran);
  EXPECT_GE(took, budget);
  EXPECT_LE(took, budget + 2s);
  // The queue is whole again: the next write runs at once.
  EXPECT_TRUE(writes().run(never_runs).ok());
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace store
