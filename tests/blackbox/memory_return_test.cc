// The memory that a large request took goes back to the system after it:
// the service's resident size falls back near what it was before.
#include <fstream>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// The resident size of process `pid` in KiB (VmRSS), or -1.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

class memory_return : public service_test {};

TEST_F(memory_return, resident_size_falls_back_after_a_large_request) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in quarantine";
#endif
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), "release"));
  response warm = exchange(request_bytes("POST", "/addTask", task_body));
  ASSERT_EQ(warm.status, 200);
  const long before = resident_kib(running_service().pid());
  // Held several times over while it is read, stored and echoed, a 64 MiB
  // name takes the service hundreds of MiB above that.
  const std::string name(64 << 20, 'a');
  auto client = http_client::connect(30s);
  ASSERT_TRUE(client.ok()) << client.error();

  auto answer = client->exchange(
      request_bytes("POST", "/addTask", R"({"name":")" + name + R"(","points":5})"));

  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  constexpr long margin_kib = 32 * 1024;
  long after = -1;
  EXPECT_TRUE(wait_until(
      [&] {
        after = resident_kib(running_service().pid());
        return after < before + margin_kib;
      },
      5s))
      << "resident " << before << " KiB before, " << after << " KiB after";
}

}  // namespace
}  // namespace tally::blackbox
