// The HTTP server's limits: the request head limit (1 MiB plus 4096 bytes),
// answered 431 without running any chain, and the unread rest of a request
// body, read and discarded below 256 KiB so that the connection can serve
// the next request, and otherwise the reason to close it.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

constexpr std::size_t head_limit = 1048576 + 4096;
constexpr std::size_t KiB = 1024;

class wire_limits : public service_test {
 protected:
  // Release mode: standard output then carries access-log lines only.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), "release"));
  }
};

// Sends `request` and reads the answer. The server may answer and close
// before it has read all of a long request, so that the end of the sending
// fails; the answer counts, not the sending.
response send_and_read(http_client& client, std::string_view request) {
  auto sent = client.send(request);
  auto answer = client.read_response(request.substr(0, request.find(' ')));
  if (!answer.ok()) {
    ADD_FAILURE() << "no answer: " << answer.error()
                  << (sent.ok() ? "" : "; sending had failed: " + sent.error());
    return {};
  }
  auto dates = answer->values("Date");
  EXPECT_EQ(dates.size(), 1u) << answer->raw;
  if (!dates.empty()) {
    EXPECT_TRUE(is_http_date(dates.front())) << dates.front();
  }
  return std::move(answer.value());
}

// ---------------------------------------------------------------------------
// The request head limit

// A GET whose head, from the request line to the empty line that ends it,
// is `size` bytes, padded with `count` header fields of about equal length.
std::string head_of_size(std::size_t size, int count) {
  std::string head = "GET /getTasks HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
  std::size_t room = size - head.size() - 2;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "X-Pad-%05d: ", i);
    std::size_t line = i + 1 < count ? room / count : room - (room / count) * (count - 1);
    head += name + std::string(line - std::strlen(name) - 2, 'a') + "\r\n";
  }
  head += "\r\n";
  return head;
}

struct head_case {
  const char* name;
  std::size_t size;
  int fields;
  bool refused;
};

void PrintTo(const head_case& c, std::ostream* out) { *out << c.name; }

// "Just over" is 3 bytes over, past the limit even when the empty line at
// the end is not counted as part of the head.
const head_case head_cases[] = {
    {"one_field_far_over", head_limit + 4096, 1, true},
    {"one_field_just_over", head_limit + 3, 1, true},
    {"many_fields_just_over", head_limit + 3, 64, true},
    {"many_fields_at_the_limit", head_limit, 64, false},
    {"one_field_of_60_KiB", 60 * KiB, 1, false},
    // A single field is held to 64 KiB, below the limit of the whole head.
    {"one_field_of_100_KiB", 100 * KiB, 1, true},
    {"one_field_at_the_limit", head_limit, 1, true},
};

class request_head : public wire_limits, public ::testing::WithParamInterface<head_case> {};

TEST_P(request_head, over_the_limit_is_refused_with_431) {
  const auto& c = GetParam();
  const std::string request = head_of_size(c.size, c.fields);
  ASSERT_EQ(request.size(), c.size);
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = send_and_read(*client, request);

  if (c.refused) {
    EXPECT_EQ(answer.status_line, "HTTP/1.1 431 Request Header Fields Too Large") << answer.raw;
    EXPECT_EQ(answer.values("Content-Type"), std::vector<std::string>{"text/plain; charset=utf-8"});
    EXPECT_EQ(answer.values("Connection"), std::vector<std::string>{"close"});
    EXPECT_EQ(answer.body, "431 Request Header Fields Too Large");
    EXPECT_EQ(client->await_state(closing_wait), connection_state::closed);
    expect_only_the_next_request_logged();
  } else {
    EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << answer.raw;
    EXPECT_EQ(answer.body, "{\n    \"tasks\": null\n}");
    EXPECT_EQ(client->await_state(), connection_state::open);
    expect_log_line(200, "GET", "/getTasks");
  }
}

INSTANTIATE_TEST_SUITE_P(sizes, request_head, ::testing::ValuesIn(head_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The unread rest of a request body

// `body` in chunked coding: a first chunk of 7 bytes, which cuts the JSON
// value short, then chunks of 4 KiB.
std::string in_chunks(std::string_view body) {
  std::string coded;
  std::size_t size = 7;
  while (!body.empty()) {
    auto chunk = body.substr(0, size);
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    coded += size_line + std::string(chunk) + "\r\n";
    body.remove_prefix(chunk.size());
    size = 4 * KiB;
  }
  return coded + "0\r\n\r\n";
}

std::string add_task_request(std::string_view body, bool chunked) {
  if (!chunked) return request_bytes("POST", "/addTask", body);
  return "POST /addTask HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
         in_chunks(body);
}

struct rest_case {
  const char* name;
  bool binds;        // the body starts with a task that binds, or with one that fails
  std::size_t rest;  // bytes of other text after it
  bool chunked;
  bool closes;
};

void PrintTo(const rest_case& c, std::ostream* out) { *out << c.name; }

const rest_case rest_cases[] = {
    {"rest_of_10_KiB_is_discarded", true, 10 * KiB, false, false},
    {"rest_of_200_KiB_is_discarded", true, 200 * KiB, false, false},
    {"rest_of_320_KiB_closes", true, 320 * KiB, false, true},
    {"rest_of_1_MiB_closes", true, 1024 * KiB, false, true},
    {"chunked_rest_of_10_KiB_is_discarded", true, 10 * KiB, true, false},
    {"chunked_rest_of_1_MiB_closes", true, 1024 * KiB, true, true},
    {"rest_after_failed_binding_is_discarded", false, 10 * KiB, false, false},
    {"long_rest_after_failed_binding_closes", false, 1024 * KiB, false, true},
};

class unread_body : public wire_limits, public ::testing::WithParamInterface<rest_case> {};

TEST_P(unread_body, is_discarded_or_closes_the_connection) {
  const auto& c = GetParam();
  const bool binds = c.binds;
  // Binding the second fails on "points", after "name" was stored.
  const std::string value =
      binds ? R"({"name":"Run","points":5})" : R"({"name":"Run","points":"5"})";
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer =
      send_and_read(*client, add_task_request(value + std::string(c.rest, 'x'), c.chunked));

  const std::string echoed = "{\n    \"tid\": 0,\n    \"name\": \"Run\",\n    \"points\": " +
                             std::string(binds ? "5" : "0") + "\n}";
  auto fields = binds ? json_fields(echoed) : derived_text_fields(echoed);
  if (c.closes) fields.push_back("Connection: close");
  expect_answer(answer, binds ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request", fields, echoed);
  const rows stored = binds ? rows{{"Run", "5"}} : rows{};
  EXPECT_EQ(query("SELECT name, points FROM activities"), stored);
  if (c.closes) {
    EXPECT_EQ(client->await_state(closing_wait), connection_state::closed);
    return;
  }
  // The rest was not taken for a request: the next one is answered.
  auto next = exchange(*client, request_bytes("GET", "/getTasks"));
  EXPECT_EQ(next.status_line, "HTTP/1.1 200 OK") << next.raw;
  EXPECT_EQ(next.body.find("\"name\": \"Run\"") != std::string::npos, binds) << next.body;
}

INSTANTIATE_TEST_SUITE_P(bodies, unread_body, ::testing::ValuesIn(rest_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
