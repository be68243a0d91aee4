// Slots handed out fairly: a client that already holds or awaits turns goes
// behind clients that hold or await fewer.
#include "password/fair_turns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace password {
namespace {

using namespace std::chrono_literals;

// Waits until `count` takers wait on `turns`.
void await_waiting(fair_turns& turns, std::size_t count) {
  for (int i = 0; i < 5000 && turns.waiting() < count; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(turns.waiting(), count);
}

TEST(fair_turns_test, TakesUpToTheSlotsAtOnceThenWaits) {
  fair_turns turns(2);
  std::optional<fair_turns::turn> first, second;
  first.emplace(turns.take("a"));
  second.emplace(turns.take("b"));
  std::thread third([&] { auto turn = turns.take("c"); });
  await_waiting(turns, 1);
  first.reset();
  third.join();
  EXPECT_EQ(turns.waiting(), 0u);
}

// One slot, held by "flood"; then takers come one by one, in the order of
// `arrivals` (client, label); returns the labels in the order served.
std::vector<std::string> served_order(
    const std::vector<std::pair<std::string, std::string>>& arrivals) {
  fair_turns turns(1);
  std::mutex order_mutex;
  std::vector<std::string> order;
  std::optional<fair_turns::turn> held;
  held.emplace(turns.take("flood"));
  std::vector<std::thread> takers;
  for (const auto& [client, label] : arrivals) {
    takers.emplace_back([&turns, &order_mutex, &order, client, label] {
      auto turn = turns.take(client);
      std::lock_guard lock(order_mutex);
      order.push_back(label);
    });
    await_waiting(turns, takers.size());
  }
  held.reset();
  for (auto& t : takers) t.join();
  return order;
}

TEST(fair_turns_test, AFloodingClientWaitsBehindOthers) {
  EXPECT_EQ(served_order({{"flood", "flood-2"}, {"flood", "flood-3"}, {"other", "other-1"}}),
            (std::vector<std::string>{"other-1", "flood-2", "flood-3"}));
}

TEST(fair_turns_test, ClientsTakeTurnsRoundRobinEachInItsOwnOrder) {
  EXPECT_EQ(
      served_order({{"flood", "flood-2"},
                    {"flood", "flood-3"},
                    {"flood", "flood-4"},
                    {"other", "other-1"},
                    {"other", "other-2"},
                    {"third", "third-1"}}),
      (std::vector<std::string>{"other-1", "third-1", "flood-2", "other-2", "flood-3", "flood-4"}));
}

TEST(fair_turns_test, ZeroSlotsMeansOne) {
  fair_turns turns(0);
  auto turn = turns.take("a");
  EXPECT_EQ(turns.waiting(), 0u);
}

}  // namespace
}  // namespace password
