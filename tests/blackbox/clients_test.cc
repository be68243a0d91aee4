// What real clients do on the wire and what they must get: Expect:
// 100-continue (curl's and by hand), chunked request bodies, HTTP/1.0 and
// Connection: close, requests the server cannot parse, and clients that go
// away halfway or stop sending early.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

using steady = std::chrono::steady_clock;

const std::string echoed_task = "{\n    \"tid\": 0,\n    \"name\": \"Run\",\n    \"points\": 5\n}";
// A whole request, to be sent where only body bytes belong.
const std::string smuggled = "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";

class clients : public service_test {
 protected:
  // Release mode: standard output then carries access-log lines only.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), "release"));
  }

  std::string stdout_text() { return running_service().stdout_text(); }
};

// Expects the server to close `client` with nothing more said; shows what
// else came, such as the answer to a request smuggled in a body.
void expect_closed_without_more(http_client& client) {
  auto state = client.await_state(closing_wait);
  EXPECT_EQ(state, connection_state::closed);
  if (state == connection_state::unexpected_bytes) {
    auto more = client.read_response("GET");
    ADD_FAILURE() << "more came after the answer:\n" << (more.ok() ? more->raw : more.error());
  }
}

// The head of a POST /addTask whose body of `size` bytes follows once the
// server asks for it.
std::string head_expecting_continue(std::size_t size) {
  return "POST /addTask HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: application/json\r\n"
         "Expect: 100-continue\r\nContent-Length: " +
         std::to_string(size) + "\r\n\r\n";
}

// ---------------------------------------------------------------------------
// Expect: 100-continue

// curl waits up to ten seconds here (a second by default) for "100 Continue"
// before it sends the body anyway; an exchange done well before that shows
// that the server asked for it.
TEST_F(clients, curl_gets_100_continue_at_once) {
  const std::string body = R"({"name":"Run","points":5,"note":")" + std::string(2000, 'n') + "\"}";
  const auto file = workdir() / "task.json";
  std::ofstream(file) << body;
  const std::string command =
      "curl -sS -i --expect100-timeout 10 -H 'Expect: 100-continue' -X POST --data-binary @" +
      file.string() + " http://127.0.0.1:8080/addTask";

  auto start = steady::now();
  FILE* curl = ::popen(command.c_str(), "r");
  ASSERT_NE(curl, nullptr) << "cannot run " << command;
  std::string output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, curl)) > 0;) output.append(chunk, n);
  int ending = ::pclose(curl);
  auto elapsed = steady::now() - start;

  ASSERT_EQ(ending, 0) << command << "\n" << output;
  EXPECT_TRUE(output.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << output;
  EXPECT_TRUE(output.ends_with("\r\n\r\n" + echoed_task)) << output;
  EXPECT_LT(elapsed, 3s);
  EXPECT_EQ(query("SELECT name, points FROM activities"), (rows{{"Run", "5"}}));
}

TEST_F(clients, raw_client_sends_its_body_after_100_continue) {
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  ASSERT_TRUE(client->send(head_expecting_continue(task_body.size())).ok());
  auto interim = client->read_response("POST");
  ASSERT_TRUE(interim.ok()) << interim.error();
  EXPECT_EQ(interim->raw, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client->send(task_body).ok());
  auto answer = client->read_response("POST");

  ASSERT_TRUE(answer.ok()) << answer.error();
  expect_answer(answer.value(), "HTTP/1.1 200 OK", json_fields(echoed_task), echoed_task);
  EXPECT_EQ(client->await_state(), connection_state::open);
  EXPECT_EQ(query("SELECT name, points FROM activities"), (rows{{"Run", "5"}}));
}

// getTasks never reads a body, so the server never asks for it. Whatever the
// client then sends as its body must not be taken for a request.
TEST_F(clients, unread_body_is_never_asked_for) {
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, with_fields(request_bytes("GET", "/getTasks"),
                                              "Expect: 100-continue\r\nContent-Length: " +
                                                  std::to_string(smuggled.size()) + "\r\n"));
  (void)client->send(smuggled);
  auto state = client->await_state();
  log_a_marker("/marker");

  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << answer.raw;
  EXPECT_EQ(answer.body, "{\n    \"tasks\": null\n}");
  EXPECT_NE(state, connection_state::unexpected_bytes);
  if (state == connection_state::closed) {
    EXPECT_EQ(answer.values("Connection"), std::vector<std::string>{"close"}) << answer.raw;
  }
  EXPECT_FALSE(has_line(stdout_text(), access_log_line(404, "GET", "/nowhere"))) << stdout_text();
}

// ---------------------------------------------------------------------------
// Chunked request bodies

// One-byte chunks cut every token; chunk extensions and trailer fields are
// allowed and carry nothing for the handler.
TEST_F(clients, chunked_body_in_small_pieces_is_bound) {
  std::string chunks;
  for (std::size_t i = 0; i < task_body.size(); ++i) {
    chunks += i % 5 == 0 ? "1;piece=" + std::to_string(i) + "\r\n" : "1\r\n";
    chunks += task_body.substr(i, 1) + "\r\n";
  }
  chunks += "0\r\nX-Checksum: none\r\n\r\n";
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client,
                         "POST /addTask HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n" +
                             chunks);

  expect_answer(answer, "HTTP/1.1 200 OK", json_fields(echoed_task), echoed_task);
  EXPECT_EQ(client->await_state(), connection_state::open);
  EXPECT_EQ(query("SELECT name, points FROM activities"), (rows{{"Run", "5"}}));
}

// ---------------------------------------------------------------------------
// Persistent connections as the client asks for them

struct persistence_case {
  const char* name;
  const char* request;
  std::vector<std::string> connection;  // the answer's Connection values
  bool stays_open;
};

void PrintTo(const persistence_case& c, std::ostream* out) { *out << c.name; }

const persistence_case persistence_cases[] = {
    {"http10_closes_by_default", "GET /getTasks HTTP/1.0\r\n\r\n", {}, false},
    {"http10_keep_alive_asked",
     "GET /getTasks HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
     {"keep-alive"},
     true},
    // As ApacheBench -k writes it.
    {"http10_keep_alive_capitalised",
     "GET /getTasks HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
     {"keep-alive"},
     true},
    {"http11_close_asked",
     "GET /getTasks HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n",
     {"close"},
     false},
    {"http11_stays_open_by_default",
     "GET /getTasks HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
     {},
     true},
};

class persistence : public clients, public ::testing::WithParamInterface<persistence_case> {};

// A connection that stays open serves the same request again.
TEST_P(persistence, follows_what_the_client_asked) {
  const auto& c = GetParam();
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto first = exchange(*client, c.request);

  EXPECT_EQ(first.status_line, "HTTP/1.1 200 OK") << first.raw;
  EXPECT_EQ(first.values("Connection"), c.connection) << first.raw;
  if (!c.stays_open) {
    EXPECT_EQ(client->await_state(closing_wait), connection_state::closed);
    return;
  }
  EXPECT_EQ(client->await_state(), connection_state::open);
  auto second = exchange(*client, c.request);
  EXPECT_EQ(second.status_line, "HTTP/1.1 200 OK") << second.raw;
  EXPECT_EQ(second.body, first.body);
}

INSTANTIATE_TEST_SUITE_P(requests, persistence, ::testing::ValuesIn(persistence_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class long_answer : public service_test {};

// An HTTP/1.0 client cannot decode chunked coding: a body that outgrows the
// response buffer ends with the connection, which the answer must not
// promise to keep open.
TEST_F(long_answer, to_http10_keep_alive_client_ends_with_the_connection) {
  std::string rows_sql;
  for (int i = 1; i <= 100; ++i) {
    rows_sql += "INSERT INTO activities VALUES (" + std::to_string(i) + ", 'activity', 1);";
  }
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema, rows_sql), "release"));
  auto chunked = exchange(request_bytes("GET", "/getTasks"));
  ASSERT_TRUE(chunked.chunked) << "the listing no longer outgrows the response buffer";
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, "GET /getTasks HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");

  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
  EXPECT_FALSE(answer.chunked) << answer.raw.substr(0, 300);
  EXPECT_EQ(answer.body, chunked.body);
  if (answer.body_until_close) {
    auto connection = answer.values("Connection");
    EXPECT_EQ(std::count(connection.begin(), connection.end(), "keep-alive"), 0)
        << answer.raw.substr(0, 300);
  }
}

// ---------------------------------------------------------------------------
// Requests the server cannot parse

struct malformed_case {
  const char* name;
  std::string request;
  std::vector<int> statuses;  // the status codes that would do
};

void PrintTo(const malformed_case& c, std::ostream* out) { *out << c.name; }

std::string post_with(std::string_view fields, std::string_view body) {
  return "POST /addTask HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + std::string(fields) + "\r\n" +
         std::string(body);
}

// The smuggled request in some bodies must stay unanswered: the server cannot
// tell where such a body ends and must not guess.
const malformed_case malformed_cases[] = {
    {"request_line_without_target", "GET\r\n\r\n", {400}},
    {"unknown_http_version", "GET /getTasks HTTP/9.9\r\nHost: 127.0.0.1:8080\r\n\r\n", {400, 505}},
    {"field_line_without_colon",
     "GET /getTasks HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nNoColon\r\n\r\n",
     {400}},
    {"blank_before_colon", "GET /getTasks HTTP/1.1\r\nHost : 127.0.0.1:8080\r\n\r\n", {400}},
    {"content_length_not_a_number", post_with("Content-Length: abc\r\n", task_body), {400}},
    {"content_length_negative", post_with("Content-Length: -1\r\n", task_body), {400}},
    {"two_different_content_lengths",
     post_with("Content-Length: 25\r\nContent-Length: 26\r\n", task_body + " "),
     {400}},
    {"unknown_transfer_coding", post_with("Transfer-Encoding: gzip\r\n", smuggled), {400, 501}},
    {"chunked_not_the_last_coding",
     post_with("Transfer-Encoding: chunked, gzip\r\n", smuggled),
     {400, 501}},
    {"bad_percent_encoding", "GET /get%zzTasks HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", {400}},
    {"http11_without_host", "GET /getTasks HTTP/1.1\r\n\r\n", {400}},
    {"two_host_fields",
     "GET /getTasks HTTP/1.1\r\nHost: a.example\r\nHost: b.example\r\n\r\n",
     {400}},
};

class malformed_request : public clients, public ::testing::WithParamInterface<malformed_case> {};

TEST_P(malformed_request, is_refused_in_plain_text_and_closes) {
  const auto& c = GetParam();
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, c.request);

  EXPECT_TRUE(std::find(c.statuses.begin(), c.statuses.end(), answer.status) != c.statuses.end())
      << answer.raw;
  if (answer.status == 400) {
    EXPECT_EQ(answer.status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(answer.body, "400 Bad Request");
  }
  EXPECT_EQ(answer.values("Content-Type"), std::vector<std::string>{"text/plain; charset=utf-8"});
  EXPECT_EQ(answer.values("Connection"), std::vector<std::string>{"close"});
  expect_closed_without_more(*client);
  log_a_marker("/marker");
  EXPECT_EQ(lines_of(stdout_text()).size(), 1u) << "standard output:\n" << stdout_text();
}

INSTANTIATE_TEST_SUITE_P(requests, malformed_request, ::testing::ValuesIn(malformed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Transfer-Encoding overrides Content-Length, and a server may either refuse
// such a request or read the body as chunked; either way it must close the
// connection after the answer, since a proxy before it may have framed the
// body by the length.
TEST_F(clients, content_length_beside_chunked_ends_the_connection) {
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));
  ASSERT_EQ(task_body.size(), 0x19u);
  const std::string chunked = "19\r\n" + task_body + "\r\n0\r\n\r\n";

  auto answer = exchange(*client, post_with("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                                            chunked + smuggled));

  if (answer.status == 200) {
    EXPECT_EQ(answer.body, echoed_task);
    EXPECT_EQ(query("SELECT name, points FROM activities"), (rows{{"Run", "5"}}));
  } else {
    EXPECT_EQ(answer.status_line, "HTTP/1.1 400 Bad Request") << answer.raw;
    EXPECT_EQ(answer.body, "400 Bad Request");
  }
  EXPECT_EQ(answer.values("Connection"), std::vector<std::string>{"close"}) << answer.raw;
  expect_closed_without_more(*client);
  log_a_marker("/marker");
  EXPECT_FALSE(has_line(stdout_text(), access_log_line(404, "GET", "/nowhere"))) << stdout_text();
}

// A chunk line ended by a bare LF is never taken as ended: the body is
// malformed at once, not waited on, and the connection closes after the 400.
TEST_F(clients, chunk_line_ended_by_bare_lf_is_refused_at_once) {
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));
  ASSERT_EQ(task_body.size(), 0x19u);

  auto answer = exchange(
      *client, post_with("Transfer-Encoding: chunked\r\n", "19\n" + task_body + "\n0\n\n"));

  EXPECT_EQ(answer.status_line, "HTTP/1.1 400 Bad Request") << answer.raw;
  EXPECT_EQ(answer.values("Connection"), std::vector<std::string>{"close"}) << answer.raw;
  expect_closed_without_more(*client);
  EXPECT_EQ(query("SELECT count(*) FROM activities"), (rows{{"0"}}));
}

// Browsers leave { } | in a query as they are, and curl sends < " > as typed:
// the query takes no part in routing, so the request reaches its handler.
TEST_F(clients, query_characters_left_raw_by_clients_reach_the_handler) {
  for (const char* target : {"/getTasks?q={a}|b", "/getTasks?q=<\"b\">", "/getTasks?q=`^`"}) {
    auto answer = exchange(request_bytes("GET", target));
    EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << target << "\n" << answer.raw;
    EXPECT_EQ(answer.body, "{\n    \"tasks\": null\n}") << target;
  }
}

// ---------------------------------------------------------------------------
// Clients that go away or stop sending

// A client that vanishes in the middle of its request, or leaves a long
// answer unread, disturbs neither other connections nor the service.
TEST_F(clients, vanishing_clients_disturb_no_other) {
  std::optional<http_client> steady_client;
  ASSERT_NO_FATAL_FAILURE(connect(steady_client));
  ASSERT_EQ(exchange(*steady_client, request_bytes("GET", "/getTasks")).status, 200);
  std::string listing;
  for (int i = 1; i <= 300; ++i)
    listing += "INSERT INTO activities VALUES (" + std::to_string(i) + ", 'Run', 5);";
  ASSERT_TRUE(run_sql(database_file(workdir()), listing).ok());

  const std::string halves[] = {
      "POST /addTask HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Le",
      "POST /addTask HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 100\r\n\r\n"
      "{\"name\":\"",
  };
  for (const auto& half : halves) {
    std::optional<http_client> leaving;
    ASSERT_NO_FATAL_FAILURE(connect(leaving));
    ASSERT_TRUE(leaving->send(half).ok());
    std::this_thread::sleep_for(50ms);
  }
  // Gone before the long listing is written: the server's writes of its
  // chunks meet a reset, then a broken pipe.
  for (int i = 0; i < 5; ++i) {
    std::optional<http_client> leaving;
    ASSERT_NO_FATAL_FAILURE(connect(leaving));
    ASSERT_TRUE(leaving->send(request_bytes("GET", "/getTasks")).ok());
  }
  std::this_thread::sleep_for(100ms);

  auto again = exchange(*steady_client, request_bytes("GET", "/getTasks"));
  EXPECT_EQ(again.status_line, "HTTP/1.1 200 OK") << again.raw.substr(0, 300);
  auto fresh = exchange(request_bytes("GET", "/getTasks"));
  EXPECT_EQ(fresh.status_line, "HTTP/1.1 200 OK") << fresh.raw.substr(0, 300);
  EXPECT_EQ(fresh.body, again.body);
}

// As `printf ... | nc` does: the request, then the end of the client's
// sending side. The answer still comes, then the connection ends.
TEST_F(clients, half_closed_client_gets_its_answer) {
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  ASSERT_TRUE(client->send(request_bytes("POST", "/addTask", task_body)).ok());
  ASSERT_TRUE(client->finish_sending().ok());
  auto answer = client->read_response("POST");

  ASSERT_TRUE(answer.ok()) << answer.error();
  expect_answer(answer.value(), "HTTP/1.1 200 OK", json_fields(echoed_task), echoed_task);
  EXPECT_EQ(client->await_state(closing_wait), connection_state::closed);
  EXPECT_EQ(query("SELECT name, points FROM activities"), (rows{{"Run", "5"}}));
}

}  // namespace
}  // namespace tally::blackbox
