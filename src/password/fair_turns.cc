#include "password/fair_turns.h"

#include <algorithm>

namespace password {

fair_turns::fair_turns(std::size_t slots) : free_slots_(slots > 0 ? slots : 1) {}

// A client with no turn joins the round being served; one with turns comes
// a round after both that and its own latest.
std::uint64_t fair_turns::round_for(client_state& client) const {
  if (client.turns == 0) return current_round_;
  return std::max(current_round_, client.round) + 1;
}

fair_turns::turn fair_turns::take(std::string_view client) {
  std::string name(client);
  std::unique_lock lock(mutex_);
  client_state& state = clients_[name];
  state.round = round_for(state);
  ++state.turns;
  if (free_slots_ > 0 && queue_.empty()) {
    --free_slots_;
    current_round_ = std::max(current_round_, state.round);
    return turn(*this, std::move(name));
  }
  waiter me;
  queue_.emplace(queue_key{state.round, arrivals_++}, &me);
  me.ready.wait(lock, [&me] { return me.granted; });
  return turn(*this, std::move(name));
}

std::size_t fair_turns::waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void fair_turns::give_back(const std::string& client) {
  std::lock_guard lock(mutex_);
  if (auto held = clients_.find(client); --held->second.turns == 0) clients_.erase(held);
  if (queue_.empty()) {
    ++free_slots_;
    return;
  }
  // The slot passes straight to the first waiter, so that no newcomer can
  // take it in between. It is notified under the lock: its condition
  // variable lives on its stack until it has woken and taken the lock.
  auto first = queue_.begin();
  current_round_ = std::max(current_round_, first->first.first);
  waiter* next = first->second;
  queue_.erase(first);
  next->granted = true;
  next->ready.notify_one();
}

}  // namespace password
