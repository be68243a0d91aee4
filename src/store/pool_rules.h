// How a pool treats the connections one connector opens: how many may be
// open at once, how long a request waits for one, and when an open one is
// closed. A plain value; the connector says which rules suit its engine.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>

namespace store {

struct pool_rules {
  using duration = std::chrono::milliseconds;
  static constexpr duration never = duration::max();

  // Most connections open at once, idle or in use; a take() that finds all
  // of them busy waits for one to be given back.
  std::size_t most_open = std::numeric_limits<std::size_t>::max();
  // How long such a take() waits before it fails (no_free_connection_text).
  duration wait_budget{5000};
  // Idle connections beyond this many are closed once they have been idle
  // for longer than idle_limit; with an idle_limit of 0, as soon as they
  // are given back.
  std::size_t kept_idle = 2;
  duration idle_limit{0};
  // A connection open for longer than this is closed when it is given back.
  duration age_limit = never;
};

// The failure of a take() that waited its whole budget:
// "no database connection free within 5000 ms".
inline std::string no_free_connection_text(pool_rules::duration budget) {
  return "no database connection free within " + std::to_string(budget.count()) + " ms";
}

}  // namespace store
