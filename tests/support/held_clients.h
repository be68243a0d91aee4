// Many clients held behind a lock: a burst of requests sent into a service
// at once while a lock of the test's own keeps every one of them inside the
// database, so that each needs a connection of its own, then let through.
//
//   auto burst = tally::testing::burst_behind_lock(
//       32, ask, [&] { return connections_of_the_service(); }, [&] { lock.reset(); });
//   EXPECT_EQ(burst.most_open, 32u);
//   for (auto& answer : burst.answers) ...
//
// Header-only, and free of any harness: the caller says how a client asks,
// how the service's connections are counted and how the lock is released.
#pragma once

#include <barrier>
#include <chrono>
#include <cstddef>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

namespace tally::testing {

// What a burst saw.
template <typename Answer>
struct held_burst {
  std::size_t most_open = 0;    // the service's connections open at once, at the most
  std::vector<Answer> answers;  // each client's, in the order they were sent
};

// Runs `clients` clients at once, each `ask(start)` on a thread of its own:
// a client connects, waits on the barrier `start` until every client has
// connected, then sends its request and returns its answer. Meanwhile
// `open_now()` is read every 10 ms until it reaches `clients` or `patience`
// has passed, the largest count kept; then `release()` lets the held
// requests through, and the answers are awaited. The lock must be held
// before the call.
template <typename Ask, typename OpenNow, typename Release>
auto burst_behind_lock(std::size_t clients, Ask ask, OpenNow open_now, Release release,
                       std::chrono::milliseconds patience = std::chrono::seconds(10))
    -> held_burst<std::invoke_result_t<Ask&, std::barrier<>&>> {
  std::barrier<> start(static_cast<std::ptrdiff_t>(clients));
  std::vector<std::future<std::invoke_result_t<Ask&, std::barrier<>&>>> pending;
  for (std::size_t i = 0; i < clients; ++i) {
    pending.push_back(std::async(std::launch::async, [&ask, &start] { return ask(start); }));
  }
  held_burst<std::invoke_result_t<Ask&, std::barrier<>&>> seen;
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (seen.most_open < clients && std::chrono::steady_clock::now() < give_up) {
    std::size_t open = open_now();
    if (open > seen.most_open) seen.most_open = open;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  release();
  for (auto& answer : pending) seen.answers.push_back(answer.get());
  return seen;
}

}  // namespace tally::testing
