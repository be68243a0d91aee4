// Turns at a fixed number of slots, handed out fairly between clients.
//
// Waiting takers are served round-robin between clients: a client's first
// waiting taker goes before every client's second, and so on, and a client
// that holds or awaits no turn goes before every client that does. So one
// client flooding the slots delays its own requests, not other people's.
// A client's own takers are served in the order they came. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace password {

class fair_turns {
 public:
  // `slots` turns may be held at once; at least one.
  explicit fair_turns(std::size_t slots);
  fair_turns(const fair_turns&) = delete;
  fair_turns& operator=(const fair_turns&) = delete;

  // A held slot; given back when it is destroyed. Must not outlive the
  // fair_turns it came from. Movable; a moved-from turn holds nothing.
  class turn {
   public:
    turn(turn&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), client_(std::move(other.client_)) {}
    turn& operator=(turn&&) = delete;
    ~turn() {
      if (owner_ != nullptr) owner_->give_back(client_);
    }

   private:
    friend class fair_turns;
    turn(fair_turns& owner, std::string client) : owner_(&owner), client_(std::move(client)) {}
    fair_turns* owner_;
    std::string client_;
  };

  // Waits until `client` may use a slot and holds it for the returned turn.
  turn take(std::string_view client);

  // How many takers wait for a slot right now.
  std::size_t waiting();

 private:
  struct waiter {
    bool granted = false;
    std::condition_variable ready;
  };
  struct client_state {
    std::size_t turns = 0;    // held or awaited
    std::uint64_t round = 0;  // of its latest taker
  };
  // Waiters are served in the order of this key: their round, then when
  // they came.
  using queue_key = std::pair<std::uint64_t, std::uint64_t>;

  std::uint64_t round_for(client_state& client) const;
  void give_back(const std::string& client);

  std::mutex mutex_;
  std::size_t free_slots_;
  std::uint64_t arrivals_ = 0;
  std::uint64_t current_round_ = 0;                        // of the latest taker served
  std::unordered_map<std::string, client_state> clients_;  // those with turns
  std::map<queue_key, waiter*> queue_;
};

}  // namespace password
