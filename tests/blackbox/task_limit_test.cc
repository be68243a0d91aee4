// A limit on tasks. A connection the service cannot start a thread for is
// closed; the server notes it on standard error as an accept error and backs
// off as after one (5 ms, doubling, at most 1 s), while the connections that
// have their threads go on being served, and once threads are free again the
// next connection is served.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// A user of this test process's own: the limit counts every task of its user
// over the whole system, where other tests run services as nobody, and
// another run of this test (another build tree's, another clone's) may run
// at the same time. Its number comes from the process id, which no other
// process has meanwhile.
unprivileged_user limited_user() { return {.uid = uid_t(200000 + ::getpid()), .gid = 65534}; }
constexpr int task_limit = 8;

// The wait in each notice of `text` that a connection's thread could not start failed, in order.
std::vector<std::string> thread_retry_waits(std::string_view text) {
  return accept_error_waits(text, "pthread_create: resource temporarily unavailable");
}

// The number of threads of process `pid` now, from /proc/<pid>/status; 0
// when it cannot be read.
int threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    constexpr std::string_view field = "Threads:";
    if (line.starts_with(field)) return std::stoi(line.substr(field.size()));
  }
  return 0;
}

// The threads the idle service keeps: once the connections of the harness's
// readiness probes have closed (the listener the only socket left), which
// may take a while on a loaded machine, the fewest seen over 100 ms, as
// their threads end just after.
int idle_threads_of(pid_t pid) {
  wait_until([&] { return open_sockets(pid) == 1; }, 30s);
  int fewest = threads_of(pid);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(10ms);
    fewest = std::min(fewest, threads_of(pid));
  }
  return fewest;
}

class task_limit_reached : public service_test {};

TEST_F(task_limit_reached, connections_without_a_thread_are_noted_and_closed_then_serving_resumes) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the kernel spares root the limit on tasks, and only root can start the "
                    "service as another user";
  }
  ASSERT_NO_FATAL_FAILURE(start_service(
      fixture_sql(activities_schema, "INSERT INTO activities VALUES (1, 'Run', 5);"),
      start_options{.mode = "release", .user = limited_user(), .task_limit = task_limit}));
  service& svc = running_service();
  const int idle_threads = idle_threads_of(svc.pid());
  ASSERT_GT(idle_threads, 0);
  ASSERT_LT(idle_threads, task_limit) << "no task left for a connection";

  // Connections are accepted in the order they were made: the first ones
  // take the tasks left, the last two get no thread.
  const int served = task_limit - idle_threads;
  std::vector<http_client> clients;
  for (int i = 0; i < served + 2; ++i) {
    auto connected = http_client::connect();
    ASSERT_TRUE(connected.ok()) << connected.error();
    clients.push_back(std::move(connected.value()));
  }
  wait_until([&] { return thread_retry_waits(svc.stderr_text()).size() >= 2; });
  EXPECT_EQ(thread_retry_waits(svc.stderr_text()), (std::vector<std::string>{"5ms", "10ms"}))
      << svc.stderr_text();
  for (auto refused = clients.end() - 2; refused != clients.end(); ++refused) {
    EXPECT_EQ(refused->await_state(2s), connection_state::closed);
  }
  auto during = exchange(clients.front(), request_bytes("GET", "/getTasks"));
  EXPECT_EQ(during.status_line, "HTTP/1.1 200 OK") << during.raw;

  // Once the connections are closed and their threads have ended, a new
  // connection gets a thread and its answer, with no further notice.
  clients.clear();
  ASSERT_TRUE(wait_until([&] { return threads_of(svc.pid()) == idle_threads; }))
      << threads_of(svc.pid()) << " threads, " << idle_threads << " when idle";
  auto after = exchange(request_bytes("GET", "/getTasks"));
  EXPECT_EQ(after.status_line, "HTTP/1.1 200 OK") << after.raw;
  EXPECT_EQ(after.body, during.body);
  EXPECT_EQ(thread_retry_waits(svc.stderr_text()).size(), 2u) << svc.stderr_text();
}

}  // namespace
}  // namespace tally::blackbox
