// The connection loop over in-memory streams: every request of the fuzz
// corpus read whole, one byte per read, and with the stream failing from its
// n-th operation on; keep-alive, "Connection: close", the answers the loop
// gives by itself to requests it cannot serve, and chunk lines ended by a
// bare LF.
#include "frame/http/stream_connection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/fail_count.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "frame/console/run_mode.h"
#include "frame/http/context.h"
#include "frame/http/router.h"

namespace frame {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using test_stream = beast::test::stream;

const std::string peer = "192.0.2.7:4321";

// ---------------------------------------------------------------------------
// The route table: handlers that read the body in small pieces and answer
// short and long bodies, so that the loop meets bodies of every framing and
// answers sent whole, chunked and delimited by close. No standing layers:
// nothing here raises a request failure.

// Answers the body as read, or 400 with the text of the read's failure.
void echo_body(context& ctx) {
  std::string body;
  char piece[7];
  std::error_code ec;
  while (std::size_t n = ctx.request().body->read_some(piece, sizeof piece, ec)) {
    body.append(piece, n);
  }
  if (ec) {
    ctx.set_status(400);
    body = "body failed: " + ec.message();
  }
  ctx.response().header().set(beast::http::field::content_type, "text/plain");
  (void)ctx.response().write(body);
}

void short_answer(context& ctx) {
  ctx.response().header().set(beast::http::field::content_type, "text/plain");
  (void)ctx.response().write("tasks for " + ctx.request().peer);
}

// Longer than the response buffer, in several writes.
void long_answer(context& ctx) {
  ctx.response().header().set(beast::http::field::content_type, "text/plain");
  for (int i = 0; i < 200; ++i) {
    (void)ctx.response().write("line " + std::to_string(i) + " of " + ctx.catch_all() + "\n");
  }
}

router make_routes() {
  router routes;
  routes.add("GET", "/getTasks", short_answer);
  routes.add("POST", "/addTask", echo_body);
  routes.add("POST", "/login", echo_body);
  routes.add("POST", "/completeTask", echo_body);
  routes.add("GET", "/frontend/*file", long_answer);
  return routes;
}

// Release mode for the life of the object: the route listing, redirect
// notes and other debug-mode lines stay off standard output.
class release_mode {
 public:
  release_mode() { set_run_mode(run_mode::release); }
  ~release_mode() { set_run_mode(before_); }

 private:
  run_mode before_ = current_run_mode();
};

class connection_loop : public ::testing::Test {
 protected:
  template <class Stream>
  void serve(Stream& stream) {
    stream_connection<Stream>(routes_, contexts_, stream, peer).serve();
  }

  release_mode mode_;
  router routes_ = make_routes();
  context_pool contexts_;
};

// `text` with the value of every Date field, which changes each second,
// replaced by "*"; a value cut short at the end of `text` too.
std::string mask_dates(const std::string& text) {
  return std::regex_replace(text, std::regex("Date: [^\r]*"), "Date: *");
}

// The status codes of the answers in `written`, in order. A body follows
// its head without a line break; none of the bodies here holds a status line.
std::vector<int> statuses_of(const std::string& written) {
  std::vector<int> codes;
  static const std::regex status_line("HTTP/1\\.1 (\\d{3}) ");
  for (std::sregex_iterator it(written.begin(), written.end(), status_line), end; it != end; ++it) {
    codes.push_back(std::stoi((*it)[1]));
  }
  return codes;
}

// ---------------------------------------------------------------------------
// The fuzz corpus

// What one run of the loop wrote, and whether the stream's failure was met.
struct run_result {
  std::string written;
  bool failed = false;
};

// Unlimited reads; no failure.
constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();

class corpus_run : public connection_loop {
 protected:
  // The semicolon notice of one corpus request would be written once per
  // run, hundreds of times.
  void SetUp() override {
    std::fflush(stderr);
    saved_stderr_ = ::dup(STDERR_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  void TearDown() override {
    ::dup2(saved_stderr_, STDERR_FILENO);
    ::close(saved_stderr_);
  }

  // Serves `input`, sent whole and then ended by the client, with reads of
  // at most `read_size` bytes, the stream failing from its `fail_from`-th
  // operation on: reads and writes are counted together, from 1, and every
  // operation after the first failure fails as well, as on a broken socket.
  run_result run(const std::string& input, std::size_t read_size, std::size_t fail_from = whole) {
    asio::io_context io;
    beast::test::fail_count failures(fail_from);
    test_stream server(io, failures, input);
    test_stream client(io);
    server.connect(client);
    server.read_size(read_size);
    server.close_remote();
    serve(server);
    return {mask_dates(std::string(client.str())), server.nread() + server.nwrite() >= fail_from};
  }

  int saved_stderr_ = -1;
};

// The corpus files: the first byte is the fuzzer's piece size, the rest is
// what the client sends.
std::map<std::string, std::string> request_corpus() {
  std::map<std::string, std::string> inputs;
  for (const auto& entry :
       fs::directory_iterator(TALLY_SOURCE_DIR "/tests/fuzz/corpus/request_fuzz")) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) inputs[entry.path().filename().string()] = bytes.substr(1);
  }
  return inputs;
}

// The answers some of the corpus earns from the route table above, read
// whole: a loop that stops early or reads a request wrongly shows here.
const std::map<std::string, std::vector<int>> corpus_statuses = {
    {"bad-request", {400}},
    {"expect-continue", {100, 200}},
    {"head-directory-redirect", {404, 200}},
    {"http10-absolute-target", {200}},
    {"long-answer-chunked-and-http10", {200, 200}},
    {"page-and-trailing-slash", {404, 301}},
    {"pipelined", {404, 200, 200}},
    {"post-add-task-chunked", {200}},
};

TEST_F(corpus_run, whole_reads_give_the_expected_answers) {
  auto corpus = request_corpus();
  for (const auto& [name, statuses] : corpus_statuses) {
    ASSERT_TRUE(corpus.contains(name)) << name;
    auto written = run(corpus[name], whole).written;
    EXPECT_EQ(statuses_of(written), statuses) << name << ":\n" << written;
  }
  // The chunks joined, as the handler read them.
  const std::string chunked = run(corpus["post-add-task-chunked"], whole).written;
  EXPECT_EQ(chunked.substr(chunked.find("\r\n\r\n") + 4), R"({"name": "Swim", "points": 7})");
}

TEST_F(corpus_run, one_byte_reads_give_the_answers_of_whole_reads) {
  for (const auto& [name, input] : request_corpus()) {
    EXPECT_EQ(run(input, 1).written, run(input, whole).written) << name;
  }
}

// Up to its first failed operation a run does what the run without failure
// does, so what it wrote is a prefix of the whole answer and grows with n;
// the first run that meets no failure writes all of it. With one-byte
// reads, n passes every byte of the request and every write.
TEST_F(corpus_run, a_failing_stream_writes_a_prefix_of_the_answer) {
  for (const auto& [name, input] : request_corpus()) {
    for (std::size_t read_size : {std::size_t{1}, whole}) {
      SCOPED_TRACE(name + ", read size " + std::to_string(read_size));
      const std::string answer = run(input, read_size).written;
      std::size_t previous = 0;
      std::size_t n = 1;
      for (run_result result; (result = run(input, read_size, n)).failed; ++n) {
        ASSERT_TRUE(answer.starts_with(result.written)) << "n = " << n << ":\n" << result.written;
        ASSERT_GE(result.written.size(), previous) << "n = " << n;
        previous = result.written.size();
      }
      EXPECT_EQ(run(input, read_size, n).written, answer) << "n = " << n;
    }
  }
}

// ---------------------------------------------------------------------------
// The loop's own behaviour, with a client that sends its requests and then
// waits with the connection open: a read past them ends the run and is
// recorded, as the loop waiting for more.

class waiting_client {
 public:
  explicit waiting_client(std::string_view requests) : server_(io_, requests) {
    server_.connect(client_);
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    if (server_.buffer().size() == 0) {
      waited_ = true;
      ec = asio::error::timed_out;
      return 0;
    }
    return server_.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    return server_.write_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return server_.write_some(buffers);
  }

  // What the loop wrote, Date values masked.
  std::string answers() const { return mask_dates(std::string(client_.str())); }
  // True when the loop asked for more than the client sent.
  bool waited() const { return waited_; }

 private:
  asio::io_context io_;
  test_stream server_{io_};
  test_stream client_{io_};
  bool waited_ = false;
};

const std::string get_tasks = "GET /getTasks HTTP/1.1\r\nHost: a\r\n\r\n";
const std::string tasks_body = "tasks for " + peer;

// The answer of short_answer(), with `fields` after its Content-Length.
std::string tasks_answer(std::string_view fields = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: " +
         std::to_string(tasks_body.size()) + "\r\n" + std::string(fields) + "\r\n" + tasks_body;
}

TEST_F(connection_loop, keeps_the_connection_for_the_next_request) {
  waiting_client client(get_tasks + get_tasks + get_tasks);
  serve(client);
  EXPECT_EQ(client.answers(), tasks_answer() + tasks_answer() + tasks_answer());
  EXPECT_TRUE(client.waited());
}

TEST_F(connection_loop, closes_after_an_answer_to_connection_close) {
  waiting_client client("GET /getTasks HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n" +
                        get_tasks);
  serve(client);
  EXPECT_EQ(client.answers(), tasks_answer("Connection: close\r\n"));
  EXPECT_FALSE(client.waited());
}

struct refused_case {
  const char* name;
  std::string request;
  std::string status_line;
};

void PrintTo(const refused_case& c, std::ostream* out) { *out << c.name; }

class refused_request : public connection_loop,
                        public ::testing::WithParamInterface<refused_case> {};

// The loop answers by itself and closes; the request after it stays unread.
TEST_P(refused_request, is_answered_in_plain_text_and_closes) {
  const auto& c = GetParam();
  waiting_client client(c.request + get_tasks);
  serve(client);
  EXPECT_EQ(client.answers(), "HTTP/1.1 " + c.status_line +
                                  "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n"
                                  "Content-Length: " +
                                  std::to_string(c.status_line.size()) +
                                  "\r\nConnection: close\r\n\r\n" + c.status_line);
  EXPECT_FALSE(client.waited());
}

const refused_case refused_cases[] = {
    {"request_line_without_target", "GET\r\n\r\n", "400 Bad Request"},
    {"http11_without_host", "GET /getTasks HTTP/1.1\r\n\r\n", "400 Bad Request"},
    {"bad_percent_encoding", "GET /get%zz HTTP/1.1\r\nHost: a\r\n\r\n", "400 Bad Request"},
    {"unknown_transfer_coding",
     "POST /addTask HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", "400 Bad Request"},
    {"head_too_large",
     "GET /getTasks HTTP/1.1\r\nHost: a\r\nX: " + std::string(request_head_limit, 'x') + "\r\n\r\n",
     "431 Request Header Fields Too Large"},
};

INSTANTIATE_TEST_SUITE_P(requests, refused_request, ::testing::ValuesIn(refused_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Chunk lines and trailer lines ended by a bare LF, which the parser never
// takes as ended: the body fails at once, as one with a chunk size that is
// no number does, and the connection closes after the answer instead of
// waiting for bytes that the client will not send.

struct bad_chunking_case {
  const char* name;
  std::string chunks;
};

void PrintTo(const bad_chunking_case& c, std::ostream* out) { *out << c.name; }

class bad_chunking : public connection_loop,
                     public ::testing::WithParamInterface<bad_chunking_case> {};

std::string with_chunks(std::string_view request_line, std::string_view chunks) {
  return std::string(request_line) + "\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" +
         std::string(chunks);
}

TEST_P(bad_chunking, fails_the_body_and_closes) {
  waiting_client client(with_chunks("POST /addTask HTTP/1.1", GetParam().chunks));
  serve(client);
  EXPECT_EQ(client.answers(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nDate: *\r\n"
            "Content-Length: 22\r\nConnection: close\r\n\r\nbody failed: bad chunk");
  EXPECT_FALSE(client.waited());
}

// The body a handler leaves unread is drained; failing, it closes the
// connection after the handler's answer.
TEST_P(bad_chunking, closes_after_a_handler_that_leaves_the_body) {
  waiting_client client(with_chunks("GET /getTasks HTTP/1.1", GetParam().chunks));
  serve(client);
  EXPECT_EQ(client.answers(), tasks_answer("Connection: close\r\n"));
  EXPECT_FALSE(client.waited());
}

const bad_chunking_case bad_chunking_cases[] = {
    {"size_not_hex", "zz\r\nhello\r\n0\r\n\r\n"},
    {"size_line_bare_lf", "5\nhello\n0\n\n"},
    {"size_line_bare_lf_after_extension", "5;a=b\nhello\n0\n\n"},
    {"last_chunk_line_bare_lf", "5\r\nhello\r\n0\n\n"},
    {"trailer_line_bare_lf", "5\r\nhello\r\n0\r\nX-Sum: 1\n\r\n"},
    {"bare_lf_after_chunk_data", "5\r\nhello\n0\r\n\r\n"},
};

INSTANTIATE_TEST_SUITE_P(bodies, bad_chunking, ::testing::ValuesIn(bad_chunking_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A bare LF in chunk data is data.
TEST_F(connection_loop, chunk_data_may_hold_a_bare_lf) {
  waiting_client client(with_chunks("POST /addTask HTTP/1.1", "3\r\na\nb\r\n0\r\n\r\n"));
  serve(client);
  EXPECT_EQ(client.answers(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 3\r\n"
            "\r\na\nb");
  EXPECT_TRUE(client.waited());
}

}  // namespace
}  // namespace frame
