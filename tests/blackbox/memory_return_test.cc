// The memory that a large request takes: about twice its body at its peak,
// however the body comes, and back to the system after it: the service's
// resident size falls back near what it was before.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// A figure of process `pid` in KiB from /proc/PID/status, such as "VmRSS"
// (resident now) or "VmHWM" (its peak), or -1.
long status_kib(pid_t pid, std::string_view figure) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(figure) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

long resident_kib(pid_t pid) { return status_kib(pid, "VmRSS"); }

// Makes the peak that VmHWM reports start again from the resident size now.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// `body` in chunks of 1 MiB, as a client that streams it sends it.
std::string chunked_post(std::string_view target, std::string_view body) {
  std::string out = "POST " + std::string(target) +
                    " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: application/json\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += 1 << 20) {
    std::string_view chunk = body.substr(at, 1 << 20);
    char size_line[20];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    out += size_line;
    out += chunk;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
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

// The body is held about twice over (the text as it arrives, then joined;
// the store's copy, then the answer's), so a 64 MiB name takes the service
// no more than 2.5 times that above where it was, sent with a length or in
// chunks.
TEST_F(memory_return, a_large_body_is_held_about_twice_at_the_peak) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in quarantine";
#endif
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), "release"));
  ASSERT_EQ(exchange(request_bytes("POST", "/addTask", task_body)).status, 200);
  constexpr std::size_t name_size = 64 << 20;
  const std::string body = R"({"name":")" + std::string(name_size, 'a') + R"(","points":5})";
  const std::pair<const char*, std::string> requests[] = {
      {"with a length", request_bytes("POST", "/addTask", body)},
      {"in chunks", chunked_post("/addTask", body)},
  };
  for (const auto& [how, request] : requests) {
    const pid_t pid = running_service().pid();
    const long before = resident_kib(pid);
    reset_peak(pid);
    auto client = http_client::connect(30s);
    ASSERT_TRUE(client.ok()) << client.error();
    auto answer = client->exchange(request);
    ASSERT_TRUE(answer.ok()) << how << ": " << answer.error();
    EXPECT_EQ(answer->status, 200) << how;
    const long peak = status_kib(pid, "VmHWM");
    EXPECT_LE(peak - before, long(name_size / 1024) * 5 / 2)
        << how << ": " << before << " KiB before, peak " << peak << " KiB";
  }
}

}  // namespace
}  // namespace tally::blackbox
