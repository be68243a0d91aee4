// What the HTTP server does on the wire: persistent connections, answers in
// request order, and Content-Length for a short body but chunked coding for
// a body that outgrows the 2048-byte response buffer.
#include <cstdio>
#include <optional>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// Adds no set-up of its own: a test here must call start_service before it connects.
class wire : public service_test {};

TEST_F(wire, one_connection_serves_requests_one_after_another) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema)));
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  // The order matters: the first listing must run before the insert to see null, the second after
  // it to see the row. All three share one client, so a connection dropped after an answer would
  // fail the next exchange.
  auto empty = exchange(*client, request_bytes("GET", "/getTasks"));
  auto added = exchange(*client, request_bytes("POST", "/addTask", R"({"name":"Run","points":5})"));
  auto listed = exchange(*client, request_bytes("GET", "/getTasks"));

  EXPECT_EQ(empty.body, "{\n    \"tasks\": null\n}");
  EXPECT_EQ(added.status_line, "HTTP/1.1 200 OK");
  EXPECT_NE(listed.body.find("\"name\": \"Run\""), std::string::npos) << listed.body;
  EXPECT_EQ(client->await_state(), connection_state::open);
}

TEST_F(wire, pipelined_requests_are_answered_in_order) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema)));
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  // All three requests leave in one send, before any answer is read. The unknown path in the
  // middle gets a 404, so a swap with a neighbour shows in the status lines, and the listing holds
  // "Run" only if the insert ran first.
  auto sent = client->send(request_bytes("POST", "/addTask", R"({"name":"Run","points":5})") +
                           request_bytes("GET", "/nowhere") + request_bytes("GET", "/getTasks"));
  ASSERT_TRUE(sent.ok()) << sent.error();
  // Answers do not name their request, so they must be read in the order of sending.
  auto added = client->read_response("POST");
  auto missing = client->read_response("GET");
  auto listed = client->read_response("GET");

  ASSERT_TRUE(added.ok()) << added.error();
  ASSERT_TRUE(missing.ok()) << missing.error();
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(added->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(missing->status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(listed->status_line, "HTTP/1.1 200 OK");
  EXPECT_NE(listed->body.find("\"name\": \"Run\""), std::string::npos) << listed->body;
}

// The name of activity `i` of a long listing: all of one length, ten bytes.
std::string row_name(int i) {
  // Five padded digits keep the length at ten bytes up to 99999; with the final NUL that takes 11
  // of the 16.
  char name[16];
  std::snprintf(name, sizeof name, "task-%05d", i);
  return name;
}

// Activities 1 to `count`, the last one named `last_name`.
std::string listing_rows(int count, const std::string& last_name) {
  std::string sql;
  for (int i = 1; i <= count; ++i) {
    // The name goes into the SQL unescaped, so it must hold no single quote.
    sql += "INSERT INTO activities VALUES (" + std::to_string(i) + ", '" +
           (i == count ? last_name : row_name(i)) + "', 1);";
  }
  return sql;
}

// Must agree with listing_rows on ids, names and points. It needs a count of at least 1, since an
// empty listing is answered with null, not with brackets.
std::string listing_body(int count, const std::string& last_name) {
  std::string body = "{\n    \"tasks\": [";
  for (int i = 1; i <= count; ++i) {
    body += std::string(i == 1 ? "" : ",") +
            "\n        {\n            \"tid\": " + std::to_string(i) +
            ",\n            \"name\": \"" + (i == count ? last_name : row_name(i)) +
            "\",\n            \"points\": 1\n        }";
  }
  return body + "\n    ]\n}";
}

struct size_case {
  const char* name;
  int rows;
  std::string last_name;
  std::size_t body_size;
  bool chunked;
};

// With 20 rows, the frame takes 24 bytes, the rows' fixed text 20 * 89, the commas 19, the ids 31
// and the first 19 names 190: 2044 in all. A last name of 4 bytes thus gives 2048, and one of 5
// gives 2049.
const size_case size_cases[] = {
    {"body_of_2048_bytes_has_content_length", 20, "abcd", 2048, false},
    {"body_of_2049_bytes_is_chunked", 20, "abcde", 2049, true},
    {"long_listing_is_chunked", 400, row_name(400), 41115, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// size_case.
void PrintTo(const size_case& c, std::ostream* out) { *out << c.name; }

class body_size : public service_test, public ::testing::WithParamInterface<size_case> {};

TEST_P(body_size, decides_the_framing) {
  const auto& c = GetParam();
  const std::string expected = listing_body(c.rows, c.last_name);
  ASSERT_EQ(expected.size(), c.body_size) << "the fixture rows no longer make the intended size";
  ASSERT_NO_FATAL_FAILURE(
      start_service(fixture_sql(activities_schema, listing_rows(c.rows, c.last_name))));

  auto answer = exchange(request_bytes("GET", "/getTasks"));

  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.body, expected);
  EXPECT_EQ(answer.chunked, c.chunked) << answer.raw.substr(0, 300);
  auto length = answer.values("Content-Length");
  if (c.chunked) {
    // HTTP does not allow Content-Length beside chunked coding.
    EXPECT_TRUE(length.empty()) << answer.raw.substr(0, 300);
  } else {
    EXPECT_EQ(length, std::vector<std::string>{std::to_string(expected.size())});
  }
  EXPECT_EQ(answer.values("Content-Type"),
            std::vector<std::string>{"application/json; charset=utf-8"});
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(sizes, body_size, ::testing::ValuesIn(size_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
