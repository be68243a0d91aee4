// The response state rules and what the buffered writer puts on the wire.
#include "frame/response.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "frame/context.h"
#include "frame/render.h"

namespace frame {
namespace {

// Collects what a response sends, as one string.
class recording_wire : public wire {
 public:
  // The bytes are kept and counted even when `failure` is set. A default error_code means success,
  // so sends succeed until a test sets one.
  std::error_code send(std::string_view bytes) override {
    sent += bytes;
    ++sends;
    return failure;
  }
  bool close_after_answer() override { return close; }

  std::string sent;
  int sends = 0;
  bool close = false;
  std::error_code failure;
};

// The head without its Date line, which changes every second.
std::string without_date(const std::string& text) {
  return std::regex_replace(text, std::regex("Date: [^\r]*\r\n"), "");
}

// `res` is given the address of `out`, so `out` is declared first and destroyed last. Tests with a
// second round assign `out = {}`, which empties the wire in place and leaves that address good,
// then call start() again.
class ResponseTest : public ::testing::Test {
 protected:
  void start(response_target target = {}) { res.reset(&out, target); }
  recording_wire out;
  response res;
};

TEST_F(ResponseTest, SmallAnswerGoesOutWholeWithContentLength) {
  start();
  res.header().set("Content-Type", "application/json; charset=utf-8");
  ASSERT_FALSE(res.write("{}"));
  EXPECT_EQ(out.sends, 0) << "nothing leaves before the answer is complete";
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(out.sends, 1);
  EXPECT_EQ(without_date(out.sent),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 2\r\n\r\n{}");
  EXPECT_NE(out.sent.find("\r\nDate: "), std::string::npos);
}

TEST_F(ResponseTest, EmptyAnswerCarriesContentLengthZeroAndNoContentType) {
  start();
  res.set_status(500);
  // send_head() fixes status and fields but puts nothing on the wire yet, which is why a
  // Content-Length known only at finish() can still go in.
  res.send_head();
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(without_date(out.sent), "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(ResponseTest, LongAnswerGoesOutChunked) {
  start();
  // 5000 bytes are more than the 2048 the buffer holds, so the head must leave before the full
  // length is known, and chunks take the place of Content-Length.
  std::string body(5000, 'x');
  ASSERT_FALSE(res.write(body));
  EXPECT_EQ(out.sends, 1) << "the head leaves with the first chunk";
  ASSERT_FALSE(res.finish());
  EXPECT_NE(out.sent.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(out.sent.find("Content-Length"), std::string::npos);
  EXPECT_TRUE(out.sent.ends_with("\r\n0\r\n\r\n"));
  // The chunk sizes add up to the body.
  std::string rest = out.sent.substr(out.sent.find("\r\n\r\n") + 4);
  std::size_t total = 0;
  for (;;) {
    // A chunk is its size in hex, a line break, the data and another line break. If all 5000 bytes
    // came as one chunk, the size line would read 1388, line_end would be 4, and the next chunk
    // would start at 4 + 2 + 5000 + 2 = 5008. A size line without a number makes stoul throw,
    // which fails the test.
    std::size_t line_end = rest.find("\r\n");
    std::size_t size = std::stoul(rest.substr(0, line_end), nullptr, 16);
    if (size == 0) break;
    EXPECT_EQ(rest.substr(line_end + 2, size), std::string(size, 'x'));
    total += size;
    rest = rest.substr(line_end + 2 + size + 2);
  }
  EXPECT_EQ(total, body.size());
}

TEST_F(ResponseTest, BodyOfExactlyTheBufferSizeStillHasContentLength) {
  start();
  ASSERT_FALSE(res.write(std::string(response::buffer_size, 'x')));
  ASSERT_FALSE(res.finish());
  EXPECT_NE(out.sent.find("Content-Length: 2048\r\n"), std::string::npos);
}

TEST_F(ResponseTest, LongAnswerToHttp10ClientIsDelimitedByClose) {
  // HTTP/1.0 has no chunked coding. With no announced length, only the end of the connection can
  // mark the end of the body, so it closes although keep_alive is set.
  start({.head_request = false, .version = 10, .keep_alive = true});
  ASSERT_FALSE(res.write(std::string(3000, 'x')));
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(out.sent.find("chunked"), std::string::npos);
  EXPECT_EQ(out.sent.find("Content-Length"), std::string::npos);
  EXPECT_TRUE(res.closes_connection());
}

TEST_F(ResponseTest, StatusStandsOnceTheHeadIsSent) {
  start();
  EXPECT_TRUE(res.set_status(0));
  EXPECT_EQ(res.status(), 200);
  EXPECT_TRUE(res.set_status(404));
  res.send_head();
  EXPECT_TRUE(res.set_status(404)) << "the same code is no override";
  EXPECT_FALSE(res.set_status(500));
  EXPECT_EQ(res.status(), 404);
}

TEST_F(ResponseTest, HeaderFieldsSetAfterTheHeadAreIgnored) {
  start();
  res.set_status(400);
  res.send_head();
  // Setting a field this late gives no error; the value is just not sent. Body bytes are still
  // taken, so the type is worked out from them, and this JSON text goes out as text/plain.
  res.header().set("Content-Type", "application/json; charset=utf-8");
  ASSERT_FALSE(res.write("{\n    \"tid\": 0\n}"));
  ASSERT_FALSE(res.finish());
  EXPECT_NE(out.sent.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
      << "the type is derived from the body: " << out.sent;
}

TEST_F(ResponseTest, NotModifiedIsABareStatusLine) {
  start();
  res.header().set("Content-Type", "application/json; charset=utf-8");
  res.set_status(304);
  res.send_head();
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(without_date(out.sent), "HTTP/1.1 304 Not Modified\r\n\r\n");
}

TEST_F(ResponseTest, HeadRequestGetsTheHeadAlone) {
  start({.head_request = true, .version = 11, .keep_alive = true});
  res.header().set("Content-Type", "text/plain");
  // The body is counted but not sent: its 18 bytes show up as the Content-Length.
  ASSERT_FALSE(res.write("404 page not found"));
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(without_date(out.sent),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\n");
}

TEST_F(ResponseTest, AnnouncedLengthStreamsALongBodyUnchunked) {
  start();
  res.header().set("Content-Type", "text/plain");
  res.announce_length(5000);
  // 3000 bytes pass the buffer, but the announced 5000 already settles the length, so the head can
  // leave now without chunked coding.
  ASSERT_FALSE(res.write(std::string(3000, 'x')));
  EXPECT_EQ(out.sends, 1) << "the head leaves with the first piece";
  ASSERT_FALSE(res.write(std::string(2000, 'y')));
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(without_date(out.sent),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5000\r\n\r\n" +
                std::string(3000, 'x') + std::string(2000, 'y'));
  EXPECT_FALSE(res.closes_connection());
}

TEST_F(ResponseTest, AnnouncedLengthKeepsAnHttp10ConnectionOpen) {
  start({.head_request = false, .version = 10, .keep_alive = true});
  res.announce_length(3000);
  ASSERT_FALSE(res.write(std::string(3000, 'x')));
  ASSERT_FALSE(res.finish());
  EXPECT_NE(out.sent.find("Content-Length: 3000\r\n"), std::string::npos);
  EXPECT_NE(out.sent.find("Connection: keep-alive\r\n"), std::string::npos);
  EXPECT_FALSE(res.closes_connection());
}

TEST_F(ResponseTest, HeadAnswerCarriesTheAnnouncedLengthWithoutABody) {
  start({.head_request = true, .version = 11, .keep_alive = true});
  res.header().set("Content-Type", "image/png");
  // 1 << 20 is 1048576. Writing no body does not count as falling short here, because a HEAD
  // answer never carries one.
  res.announce_length(1 << 20);
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(without_date(out.sent),
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1048576\r\n\r\n");
  EXPECT_FALSE(res.closes_connection());
}

TEST_F(ResponseTest, WritePastTheAnnouncedLengthFailsAndSendsNothingOfIt) {
  start();
  res.announce_length(4);
  ASSERT_FALSE(res.write("abc"));
  // Three of four bytes are used, and two more would make five. The write is refused as a whole,
  // without even the one byte that would fit, and the response stays usable: the single `d` then
  // completes the four.
  EXPECT_EQ(res.write("de"), std::make_error_code(std::errc::value_too_large));
  ASSERT_FALSE(res.write("d"));
  ASSERT_FALSE(res.finish());
  EXPECT_TRUE(out.sent.ends_with("Content-Length: 4\r\n\r\nabcd")) << out.sent;
}

TEST_F(ResponseTest, BodyShortOfTheAnnouncedLengthClosesTheConnection) {
  // 10 bytes are still in the buffer at finish(), while 3000 have already left with the head.
  // Either way the head says 4000, and a client waiting for the rest would take the next answer
  // for body bytes, so the connection has to close.
  for (std::size_t written : {std::size_t{10}, std::size_t{3000}}) {
    SCOPED_TRACE(written);
    out = {};
    start();
    res.announce_length(4000);
    ASSERT_FALSE(res.write(std::string(written, 'x')));
    ASSERT_FALSE(res.finish());
    EXPECT_NE(out.sent.find("Content-Length: 4000\r\n"), std::string::npos);
    EXPECT_TRUE(res.closes_connection());
  }
}

TEST_F(ResponseTest, AnnouncedLengthAfterTheHeadOrOnNotModifiedIsIgnored) {
  start();
  res.send_head();
  res.announce_length(99);
  ASSERT_FALSE(res.write("{}"));
  ASSERT_FALSE(res.finish());
  EXPECT_NE(out.sent.find("Content-Length: 2\r\n"), std::string::npos);

  out = {};
  start();
  res.set_status(304);
  res.announce_length(99);
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(without_date(out.sent), "HTTP/1.1 304 Not Modified\r\n\r\n");
}

TEST_F(ResponseTest, ClosingAnswerSaysSo) {
  start();
  // Set after start() on purpose: the response asks the wire while it makes the answer, not at
  // reset().
  out.close = true;
  ASSERT_FALSE(res.finish());
  EXPECT_NE(out.sent.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(res.closes_connection());
}

TEST_F(ResponseTest, FailedSendIsReportedAndSticks) {
  start();
  out.failure = std::make_error_code(std::errc::broken_pipe);
  // 3000 bytes pass the buffer, so the failing send happens inside write(). finish() must report
  // an error too, for a caller that looks only there.
  EXPECT_TRUE(res.write(std::string(3000, 'x')));
  EXPECT_TRUE(res.finish());
}

// A temporary file of `size` bytes, each byte's value its offset modulo 251
// (so a piece sent from the wrong offset shows); removed with the object.
class temp_file {
 public:
  explicit temp_file(std::size_t size) {
    // mkstemp() writes the chosen name over the X's, so this has to be a writable array. The name
    // is unlinked right after opening; the file then lives on until the descriptor is closed, even
    // if the test stops early.
    char name[] = "/tmp/tally-response-XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    // 251 does not divide the usual block sizes: a piece taken from offset 4096 instead of 0
    // starts with the value 80, not 0, and so differs.
    for (std::size_t i = 0; i < size; ++i) content_ += static_cast<char>(i % 251);
    EXPECT_EQ(::write(fd_, content_.data(), content_.size()), static_cast<ssize_t>(size));
  }
  ~temp_file() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string bytes(std::size_t offset, std::size_t length) const {
    return content_.substr(offset, length);
  }

 private:
  int fd_ = -1;
  std::string content_;
};

// A file body sent through write_file() puts on the wire what write() of the
// same bytes does, whatever the buffer holds before it.
TEST_F(ResponseTest, FileBodyLeavesAsWritingItsBytesWould) {
  // Each case is sent twice, by write() on a wire of its own and by write_file(), and the two
  // texts must match. With 100 bytes before it, the file finds them still in the buffer and they
  // must go out first; with 3000, the head has already left.
  struct {
    const char* name;
    std::size_t written_before;  // body bytes written before the file's
    std::size_t offset, length;  // the file's part
    bool http10;
  } cases[] = {
      {"the head leaves with the file", 0, 0, 10240, false},
      {"a part from inside the file", 0, 777, 3000, false},
      {"buffered bytes leave first", 100, 0, 4000, false},
      {"after the head left", 3000, 5, 100, false},
      {"a piece longer than a read", 0, 0, 100000, false},
      {"http/1.0 keeps the connection", 0, 0, 3000, true},
  };
  temp_file file(100005);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before(c.written_before, 'b');
    std::uint64_t total = c.written_before + c.length;
    response_target target{.head_request = false, .version = c.http10 ? 10 : 11, .keep_alive = true};

    recording_wire written_wire;
    response written;
    written.reset(&written_wire, target);
    written.header().set("Content-Type", "text/javascript");
    written.announce_length(total);
    ASSERT_FALSE(written.write(before));
    ASSERT_FALSE(written.write(file.bytes(c.offset, c.length)));
    ASSERT_FALSE(written.finish());

    out = {};
    start(target);
    res.header().set("Content-Type", "text/javascript");
    res.announce_length(total);
    ASSERT_FALSE(res.write(before));
    ASSERT_TRUE(res.takes_file_body(c.length));
    std::uint64_t sent = 0;
    ASSERT_FALSE(res.write_file(file.fd(), c.offset, c.length, sent));
    EXPECT_EQ(sent, c.length);
    EXPECT_EQ(res.body_bytes(), total);
    ASSERT_FALSE(res.finish());

    // Only the bytes are compared, not the number of sends. The dates are dropped because the two
    // heads may be made in different seconds.
    EXPECT_EQ(without_date(out.sent), without_date(written_wire.sent));
    EXPECT_EQ(res.closes_connection(), written.closes_connection());
    EXPECT_FALSE(res.closes_connection());
  }
}

// Only where write() would not have kept the bytes in the buffer, and the
// head needs nothing sniffed from them.
TEST_F(ResponseTest, FileBodyIsTakenOnlyWhereTheBufferWouldNotHoldIt) {
  // 2048 is the buffer size, so 2049 is the shortest body taken at the start of an answer. Each
  // later row breaks one condition and gets a no.
  struct {
    const char* name;
    response_target target;
    int status;
    bool content_type;
    bool announce;
    std::uint64_t length;
    bool taken;
  } cases[] = {
      {"a long body", {}, 200, true, true, 2049, true},
      {"a body that fits the buffer", {}, 200, true, true, 2048, false},
      {"no announced length", {}, 200, true, false, 5000, false},
      {"a HEAD answer", {.head_request = true}, 200, true, true, 5000, false},
      {"a status without body", {}, 304, true, true, 5000, false},
      {"no Content-Type to send", {}, 200, false, true, 5000, false},
      {"more than the announced length", {}, 200, true, true, 5001, false},
      {"nothing at all", {}, 200, true, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.target);
    res.set_status(c.status);
    if (c.content_type) res.header().set("Content-Type", "text/css");
    // Capped at 5000, so the row with 5001 bytes asks for more than it announced; the other
    // announcing rows match their length exactly.
    if (c.announce) res.announce_length(std::min<std::uint64_t>(c.length, 5000));
    EXPECT_EQ(res.takes_file_body(c.length), c.taken);
  }
}

TEST_F(ResponseTest, FileEndingEarlyLeavesAShortBodyAndClosesTheConnection) {
  temp_file file(3000);
  start();
  res.header().set("Content-Type", "text/css");
  res.announce_length(5000);
  std::uint64_t sent = 0;
  // Reaching the end of the file early is no error: the call succeeds and `sent` tells how far it
  // got. The head has already promised 5000 bytes, so the 2000 missing can be signalled only by
  // closing.
  ASSERT_FALSE(res.write_file(file.fd(), 0, 5000, sent));
  EXPECT_EQ(sent, 3000u);
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(without_date(out.sent),
            "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 5000\r\n\r\n" +
                file.bytes(0, 3000));
  EXPECT_TRUE(res.closes_connection());
}

// The texts come from a per-thread memo of the last second; each second
// asked for, in any order, still gets its own text.
TEST(HttpDateTest, EachSecondGetsItsOwnTextInAnyOrder) {
  // The first value comes back after two others have taken its place in the memo, and 951782400
  // falls on the leap day of 2000.
  struct { std::time_t when; const char* text; } cases[] = {
      {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
      {1700000001, "Tue, 14 Nov 2023 22:13:21 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_date(c.when), c.text) << c.when;
}

TEST(HttpDateTest, CurrentDateIsTheClocksSecond) {
  for (int i = 0; i < 2; ++i) {
    // The second may turn during the call, so the clock is read on both sides and either text is
    // accepted.
    std::time_t before = std::time(nullptr);
    std::string now(current_http_date());
    std::time_t after = std::time(nullptr);
    EXPECT_TRUE(now == http_date(before) || now == http_date(after)) << now;
    // The memo of a file's date does not disturb the current one's.
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  }
}

// Rendering through a request context: the rules that tie status and body.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx.reset(&out); }
  recording_wire out;
  context ctx;
};

TEST_F(RenderTest, RenderingNotModifiedWritesNoBody) {
  render(ctx, 304, renderer{"application/json; charset=utf-8", "{}"});
  ASSERT_FALSE(ctx.response().finish());
  EXPECT_EQ(without_date(out.sent), "HTTP/1.1 304 Not Modified\r\n\r\n");
  EXPECT_TRUE(ctx.errors().empty());
}

TEST_F(RenderTest, FailedBindingCommitsFourHundredBeforeTheBody) {
  struct { std::int64_t n = 7; } record;
  json_field fields[] = {{"n", &record.n}};
  // The text has a string where a number belongs and lacks its closing brace. Binding has to fail
  // without touching `record.n`, which keeps its 7.
  string_body_reader body("{\"n\": \"x\"");
  ctx.request().body = &body;
  // True means failure. bind_json() has by then aborted the context, recorded the error and fixed
  // the head with status 400, so the render() below can add its body but no longer its
  // Content-Type.
  EXPECT_TRUE(bind_json(ctx, fields));
  EXPECT_TRUE(ctx.aborted());
  EXPECT_TRUE(ctx.response().head_sent());
  ASSERT_EQ(ctx.errors().size(), 1u);
  EXPECT_EQ(ctx.errors()[0].type, request_error::kind::binding);
  EXPECT_EQ(record.n, 7);
  render(ctx, 400, renderer{"application/json; charset=utf-8", "{\n    \"n\": 7\n}"});
  ASSERT_FALSE(ctx.response().finish());
  EXPECT_TRUE(out.sent.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_NE(out.sent.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_TRUE(out.sent.ends_with("{\n    \"n\": 7\n}"));
}

}  // namespace
}  // namespace frame
