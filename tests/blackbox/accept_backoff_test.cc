// Open-file limits. At start-up the service raises its soft limit to the
// hard one. A temporary failure to accept a connection, out of file
// descriptors: the server notes each failure on standard error and tries
// again after 5 ms, twice as long after each further failure, at most 1 s,
// while the connections it already has go on being served.
#include <sys/resource.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// The wait in each notice of `text` that a connection could not be accepted failed, in order.
std::vector<std::string> accept_retry_waits(std::string_view text) {
  return accept_error_waits(text, "accept4: too many open files");
}

// "<soft> <hard>" from the "Max open files" line of /proc/<pid>/limits.
std::string open_file_limits_of(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    std::smatch parts;
    static const std::regex open_files(R"(Max open files\s+(\S+)\s+(\S+).*)");
    if (std::regex_match(line, parts, open_files)) return parts[1].str() + " " + parts[2].str();
  }
  return "no limits for process " + std::to_string(pid);
}

class accept_backoff : public service_test {
 protected:
  // Waits until the service's only connection is the test's open client:
  // the connections that found it listening have closed. One closing later,
  // while the service is out of descriptors, would let an accept through
  // and start the back-off again, or give a request the descriptor it
  // should lack.
  void await_only_open_client() {
    const pid_t pid = running_service().pid();
    ASSERT_TRUE(wait_until([&] { return open_sockets(pid) == 2; }, 30s))
        << open_sockets(pid) << " sockets open, not the listener and the open client alone";
  }
};

TEST_F(accept_backoff, soft_open_file_limit_is_raised_to_the_hard_one) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  ASSERT_NO_FATAL_FAILURE(
      start_service(fixture_sql(activities_schema, ""),
                    start_options{.mode = "release", .soft_open_file_limit = 64}));
  std::string hard = own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max);
  EXPECT_EQ(open_file_limits_of(running_service().pid()), hard + " " + hard);
}

TEST_F(accept_backoff, doubles_up_to_a_second_while_open_connections_go_on) {
  constexpr rlim_t open_files = 32;
  ASSERT_NO_FATAL_FAILURE(
      start_service(fixture_sql(activities_schema, "INSERT INTO activities VALUES (1, 'Run', 5);"),
                    start_options{.mode = "release", .open_file_limit = open_files}));
  std::optional<http_client> open_client;
  ASSERT_NO_FATAL_FAILURE(connect(open_client));
  auto before = exchange(*open_client, request_bytes("GET", "/getTasks"));
  ASSERT_EQ(before.status, 200) << before.raw;
  ASSERT_NO_FATAL_FAILURE(await_only_open_client());

  // Twice as many connections as the service has descriptors: the kernel
  // completes them all, the service runs out while accepting them.
  std::vector<http_client> extra;
  extra.reserve(2 * open_files);
  for (rlim_t i = 0; i < 2 * open_files; ++i) {
    auto connected = http_client::connect();
    ASSERT_TRUE(connected.ok()) << connected.error();
    extra.push_back(std::move(connected.value()));
  }
  // 5 + 10 + ... + 640 ms, then 1 s twice: about 2.3 s of retrying.
  const std::vector<std::string> expected_waits = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                                                   "160ms", "320ms", "640ms", "1s",   "1s"};
  wait_until([&] { return accept_retry_waits(running_service().stderr_text()).size() >= 10; }, 20s);
  auto waits = accept_retry_waits(running_service().stderr_text());
  ASSERT_GE(waits.size(), expected_waits.size()) << running_service().stderr_text();
  waits.resize(expected_waits.size());
  EXPECT_EQ(waits, expected_waits) << running_service().stderr_text();

  auto during = exchange(*open_client, request_bytes("GET", "/getTasks"));
  EXPECT_EQ(during.status_line, "HTTP/1.1 200 OK") << during.raw;
  EXPECT_EQ(during.body, before.body);

  // Closed connections give their descriptors back; the one after them in
  // the queue is accepted at the next try.
  extra.clear();
  auto after = exchange(request_bytes("GET", "/getTasks"));
  EXPECT_EQ(after.status_line, "HTTP/1.1 200 OK") << after.raw;
  EXPECT_EQ(after.body, before.body);
}

// At the limit the descriptors a request needs for itself are missing too:
// with no database connection pooled yet, a listing cannot open one (an
// empty 500), and a file cannot be opened (404, as for any file that cannot
// be opened); the page, held in memory, is served. Once the extra
// connections close, the same connection and a new one get everything.
TEST_F(accept_backoff, requests_needing_a_descriptor_fail_cleanly_at_the_limit_then_recover) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checks built in beside AddressSanitizer probe
  // memory through a pipe of their own; at the limit they get none and
  // report a type check they could not make as a failed one.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  constexpr rlim_t open_files = 32;
  ASSERT_NO_FATAL_FAILURE(start_service(
      fixture_sql(activities_schema, "INSERT INTO activities VALUES (1, 'Run', 5);"),
      start_options{.mode = "release", .open_file_limit = open_files},
      [](const std::filesystem::path& root) {
        return write_front_end(root, {{"index.html", "<p>tally</p>\n"}, {"app.js", "let a;\n"}});
      }));
  std::optional<http_client> open_client;
  ASSERT_NO_FATAL_FAILURE(connect(open_client));
  ASSERT_EQ(exchange(*open_client, request_bytes("GET", "/")).status, 200);
  ASSERT_NO_FATAL_FAILURE(await_only_open_client());

  std::vector<http_client> extra;
  for (rlim_t i = 0; i < 2 * open_files; ++i) {
    auto connected = http_client::connect();
    ASSERT_TRUE(connected.ok()) << connected.error();
    extra.push_back(std::move(connected.value()));
  }
  auto& svc = running_service();
  ASSERT_TRUE(wait_until([&] { return !accept_retry_waits(svc.stderr_text()).empty(); }))
      << "the service never ran out of descriptors";

  auto listing = exchange(*open_client, request_bytes("GET", "/getTasks"));
  EXPECT_EQ(listing.status_line, "HTTP/1.1 500 Internal Server Error") << listing.raw;
  auto script = exchange(*open_client, request_bytes("GET", "/frontend/app.js"));
  EXPECT_EQ(script.status_line, "HTTP/1.1 404 Not Found") << script.raw;
  auto page = exchange(*open_client, request_bytes("GET", "/"));
  EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK") << page.raw;

  extra.clear();
  auto fresh = exchange(request_bytes("GET", "/getTasks"));
  EXPECT_EQ(fresh.status_line, "HTTP/1.1 200 OK") << fresh.raw;
  for (const char* target : {"/getTasks", "/frontend/app.js"}) {
    auto again = exchange(*open_client, request_bytes("GET", target));
    EXPECT_EQ(again.status_line, "HTTP/1.1 200 OK") << target << "\n" << again.raw;
  }
}

}  // namespace
}  // namespace tally::blackbox
