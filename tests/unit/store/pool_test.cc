// The pool over connections that reach no database: how many it keeps idle
// is the connector's to say, and a lost connection is closed, not kept.
#include "store/pool.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_connector.h"

namespace store {
namespace {

// Takes `n` connections at once, then gives them all back.
void take_at_once(pool& p, int n) {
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
    EXPECT_EQ(server.open_now, static_cast<int>(kept));
    take_at_once(p, 5);  // the kept ones serve again
    EXPECT_EQ(server.opened, 5 + 5 - static_cast<int>(kept));
  }
}

TEST(pool, ALostConnectionIsClosedWhenGivenBack) {
  testing::fake_server server;
  pool p(std::make_unique<testing::fake_connector>(server, 2));
  connection* c = nullptr;
  ASSERT_TRUE(p.take(c).ok());
  server.losing = true;
  p.give_back(c);
  EXPECT_EQ(p.open_connections(), 0u);
  EXPECT_EQ(server.open_now, 0);
}

}  // namespace
}  // namespace store
