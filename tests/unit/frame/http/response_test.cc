// How the response's status and head change until the head is sent, and
// what the buffered writer puts on the wire.
#include "frame/http/response.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "../recording_wire.h"

namespace frame {
namespace {

using frame_test::recording_wire;
using frame_test::without_date;

class ResponseTest : public ::testing::Test {
 protected:
  // Without an argument the answer is that of an HTTP/1.1 connection that stays open. Calling it
  // again starts a fresh answer on the same response.
  void start(response_target target = {}) { res.reset(&out, target); }
  // Declared before res, which is given its address, so that it is destroyed after res.
  recording_wire out;
  response res;
};

TEST_F(ResponseTest, SmallAnswerGoesOutWholeWithContentLength) {
  start();
  res.header().set("Content-Type", "application/json; charset=utf-8");
  // write() and finish() return an error code, which is true when something failed, hence
  // ASSERT_FALSE for success.
  ASSERT_FALSE(res.write("{}"));
  EXPECT_EQ(out.sends, 0) << "nothing leaves before the answer is complete";
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(out.sends, 1);
  EXPECT_EQ(without_date(out.sent),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 2\r\n\r\n{}");
  // The date changes from run to run, so it is cut out of the comparison above and only its
  // presence is checked here.
  EXPECT_NE(out.sent.find("\r\nDate: "), std::string::npos);
}

TEST_F(ResponseTest, EmptyAnswerCarriesContentLengthZeroAndNoContentType) {
  start();
  res.set_status(500);
  // send_head() fixes the status and the fields but puts nothing on the wire yet. The length is
  // still worked out in finish(), which is how it can be 0 here.
  res.send_head();
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(without_date(out.sent),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
}

// The body as the client reads it: its chunks joined when the answer is
// chunked, otherwise the bytes that follow the head.
std::string body_of(const frame_test::answer& a, bool chunked) {
  if (!chunked) return a.body;
  std::string rest = a.body;
  std::string body;
  // Each turn takes one chunk off the front. For "5\r\nhello\r\n0\r\n\r\n" the first line ends at
  // 1 and the size is 5, so the body is taken from offset 3 and the rest starts at 1 + 2 + 5 + 2 =
  // 10, at the last chunk.
  for (;;) {
    std::size_t line_end = rest.find("\r\n");
    // Chunk sizes are hexadecimal: 5000 bytes are announced as 1388. If the answer is cut off and
    // no digits are left, stoul throws, so the loop cannot run forever.
    std::size_t size = std::stoul(rest.substr(0, line_end), nullptr, 16);
    if (size == 0) {
      EXPECT_EQ(rest.substr(line_end), "\r\n\r\n") << "the last chunk ends the answer";
      return body;
    }
    body += rest.substr(line_end + 2, size);
    EXPECT_EQ(rest.substr(line_end + 2 + size, 2), "\r\n");
    rest = rest.substr(line_end + 2 + size + 2);
  }
}

// How the end of the body is told: by its Content-Length, by chunks or by
// the end of the connection; and whether the connection stays open.
TEST_F(ResponseTest, BodyIsFramedByLengthChunksOrClose) {
  // The client asks to keep the connection in all three targets, so a close in the table comes
  // from the framing or from the wire.
  constexpr response_target http11{.head_request = false, .version = 11, .keep_alive = true};
  constexpr response_target http10{.head_request = false, .version = 10, .keep_alive = true};
  constexpr response_target head11{.head_request = true, .version = 11, .keep_alive = true};
  // A body of up to 2048 bytes waits in the buffer and gets its length. A longer one has to leave
  // before its end is known, so it goes in chunks, or to a 1.0 client up to the close of the
  // connection. A body short of its announced length forces a close: after 10 bytes of 4000 the
  // head is still held and can say "close", but after 3000 it has already left, and only
  // closes_connection() tells. HEAD sends no body, so its unwritten megabyte is not a shortage.
  struct {
    const char* name;
    response_target target;
    bool wire_closes;
    std::optional<std::uint64_t> announced;
    std::vector<std::size_t> writes;  // sizes of the successive writes
    int sends_after_first_write;
    std::string content_length;  // empty: no such field
    bool chunked;
    std::string connection;  // empty: no such field
    bool closes;
  } cases[] = {
      {"a small body", http11, false, {}, {2}, 0, "2", false, "", false},
      {"a body of exactly the buffer size",
       http11,
       false,
       {},
       {response::buffer_size},
       0,
       "2048",
       false,
       "",
       false},
      {"a long body", http11, false, {}, {5000}, 1, "", true, "", false},
      {"a long body to an HTTP/1.0 client", http10, false, {}, {3000}, 1, "", false, "", true},
      {"an announced length", http11, false, 5000, {3000, 2000}, 1, "5000", false, "", false},
      {"an announced length to an HTTP/1.0 client",
       http10,
       false,
       3000,
       {3000},
       1,
       "3000",
       false,
       "keep-alive",
       false},
      {"an announced length to HEAD", head11, false, 1 << 20, {}, 0, "1048576", false, "", false},
      {"a small body short of its announced length",
       http11,
       false,
       4000,
       {10},
       0,
       "4000",
       false,
       "close",
       true},
      {"a long body short of its announced length",
       http11,
       false,
       4000,
       {3000},
       1,
       "4000",
       false,
       "",
       true},
      {"an answer on a closing wire", http11, true, {}, {}, 0, "0", false, "close", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out = {};
    // Set after the wire is replaced, because the replacement clears this flag along with the
    // recorded bytes.
    out.close = c.wire_closes;
    start(c.target);
    // The length is announced before the first write, since once the head is out it would be
    // ignored.
    if (c.announced) res.announce_length(*c.announced);
    std::string body;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      // Each write has its own letter, so pieces that are lost or swapped show in the joined body.
      std::string piece(c.writes[i], static_cast<char>('a' + i));
      ASSERT_FALSE(res.write(piece));
      body += piece;
      // Only the first write is checked, as it decides whether the head can wait for the whole
      // body.
      if (i == 0) {
        EXPECT_EQ(out.sends, c.sends_after_first_write);
      }
    }
    ASSERT_FALSE(res.finish());

    frame_test::answer a = frame_test::parse_answer(out.sent);
    EXPECT_EQ(a.field("content-length"), c.content_length);
    EXPECT_EQ(a.field("transfer-encoding"), c.chunked ? "chunked" : "");
    EXPECT_EQ(a.field("connection"), c.connection);
    // After a HEAD request the wire must hold no body at all, whatever length the head names.
    EXPECT_EQ(body_of(a, c.chunked), c.target.head_request ? "" : body);
    EXPECT_EQ(res.closes_connection(), c.closes);
  }
}

// A write longer than long_write_size goes out from the caller's bytes and
// not through the buffer; on the wire it is one chunk with what the buffer
// held before it, as if it had gone through the buffer.
TEST_F(ResponseTest, LongWriteLeavesAsThroughTheBuffer) {
  start();
  // No Content-Type is set, so it is worked out from the start of the body. These bytes come first
  // and wait in the buffer until the long write sends them along with its own.
  const std::string first(10, '<');
  const std::string second(response::long_write_size + 1, 'b');
  const std::string third(5, 'c');
  const std::string fourth(response::long_write_size * 2, 'd');
  for (const std::string* piece : {&first, &second, &third, &fourth}) {
    ASSERT_FALSE(res.write(*piece));
  }
  ASSERT_FALSE(res.finish());

  // The size line is lowercase hexadecimal without leading zeros, so ten bytes would be announced
  // as "a".
  const auto chunk = [](const std::string& bytes) {
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
    return size_line + bytes + "\r\n";
  };
  // Compared with == and not EXPECT_EQ, so that a failure prints the first 200 bytes and not the
  // whole long body.
  EXPECT_TRUE(without_date(out.sent) ==
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Transfer-Encoding: chunked\r\n\r\n" +
                  chunk(first + second) + chunk(third + fourth) + "0\r\n\r\n")
      << without_date(out.sent).substr(0, 200);
}

TEST_F(ResponseTest, StatusStandsOnceTheHeadIsSent) {
  start();
  // Zero is accepted but changes nothing, so the status stays at its default of 200.
  EXPECT_TRUE(res.set_status(0));
  EXPECT_EQ(res.status(), 200);
  EXPECT_TRUE(res.set_status(404));
  res.send_head();
  EXPECT_TRUE(res.set_status(404)) << "the same code is no override";
  // Before the head any code may replace another. After it a different code is refused, and the
  // false result tells the caller that its status was not taken.
  EXPECT_FALSE(res.set_status(500));
  EXPECT_EQ(res.status(), 404);
}

TEST_F(ResponseTest, HeaderFieldsSetAfterTheHeadAreIgnored) {
  start();
  res.set_status(400);
  res.send_head();
  // The map still takes the field, but the head was fixed by send_head(), so the field never
  // reaches the wire. The body's text, though it looks like JSON, is then typed as plain text.
  res.header().set("Content-Type", "application/json; charset=utf-8");
  ASSERT_FALSE(res.write("{\n    \"tid\": 0\n}"));
  ASSERT_FALSE(res.finish());
  EXPECT_NE(out.sent.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
      << "the type is derived from the body: " << out.sent;
}

// A 304 has no body, so the Content-Type that was set is dropped and no Content-Length is added,
// unlike the empty 500 above, which carries a zero.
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
  // The bytes are counted but not sent: the 18 characters of this text give the Content-Length
  // that a GET would get.
  ASSERT_FALSE(res.write("404 page not found"));
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(without_date(out.sent),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\n");
}

TEST_F(ResponseTest, WritePastTheAnnouncedLengthFailsAndSendsNothingOfIt) {
  start();
  res.announce_length(4);
  ASSERT_FALSE(res.write("abc"));
  // Three bytes are in and two more would make five of four. The write is refused as a whole, not
  // cut to fit, and the count stays at three, so the single byte after it still completes the
  // body.
  EXPECT_EQ(res.write("de"), std::make_error_code(std::errc::value_too_large));
  ASSERT_FALSE(res.write("d"));
  ASSERT_FALSE(res.finish());
  EXPECT_TRUE(out.sent.ends_with("Content-Length: 4\r\n\r\nabcd")) << out.sent;
}

TEST_F(ResponseTest, AnnouncedLengthAfterTheHeadOrOnNotModifiedIsIgnored) {
  start();
  // The head is fixed without a length here, so 99 comes too late and the two bytes written give
  // the length.
  res.send_head();
  res.announce_length(99);
  ASSERT_FALSE(res.write("{}"));
  ASSERT_FALSE(res.finish());
  EXPECT_NE(out.sent.find("Content-Length: 2\r\n"), std::string::npos);

  // This time the announcement comes in time but meets a status without a body, so no length is
  // sent and the missing 99 bytes are no error.
  out = {};
  start();
  res.set_status(304);
  res.announce_length(99);
  ASSERT_FALSE(res.finish());
  EXPECT_EQ(without_date(out.sent), "HTTP/1.1 304 Not Modified\r\n\r\n");
}

TEST_F(ResponseTest, FailedSendIsReportedAndSticks) {
  start();
  out.failure = std::make_error_code(std::errc::broken_pipe);
  // 3000 bytes are more than the buffer holds, so write() itself has to send and meets the
  // failure. A shorter body would have met it only in finish().
  EXPECT_TRUE(res.write(std::string(3000, 'x')));
  EXPECT_TRUE(res.finish());
}

// A temporary file of `size` bytes, each byte's value its offset modulo 251
// (so a piece sent from the wrong offset shows); removed with the object.
class temp_file {
 public:
  explicit temp_file(std::size_t size) {
    // An array and not a pointer to a literal, because mkstemp() writes the chosen name over the
    // X's.
    char name[] = "/tmp/tally-response-XXXXXX";
    // The name is removed as soon as the file is open. The file itself lives until the descriptor
    // is closed, so nothing is left in /tmp even if the test is aborted.
    fd_ = ::mkstemp(name);
    ::unlink(name);
    // 251 is prime, so the pattern does not line up with pieces whose size is a power of two: a
    // piece taken 2048 bytes too far would start with a value 40 off.
    for (std::size_t i = 0; i < size; ++i) content_ += static_cast<char>(i % 251);
    EXPECT_EQ(::write(fd_, content_.data(), content_.size()), static_cast<ssize_t>(size));
  }
  ~temp_file() { ::close(fd_); }
  int fd() const { return fd_; }
  // Read from the copy in memory, so that asking for the expected bytes does not move the file's
  // position.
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
  // The cases vary where the head is when the file's bytes come: not yet sent, held with 100 bytes
  // before it, or already gone after 3000. The last case checks that an announced length lets a
  // 1.0 connection stay open.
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
    // The announced length covers the buffered part and the file's part together. If it counted
    // only one of them, a write would be refused or the answer would end short.
    std::uint64_t total = c.written_before + c.length;
    response_target target{
        .head_request = false, .version = c.http10 ? 10 : 11, .keep_alive = true};

    // The expected answer is made by a second response on its own wire, given the same fields and
    // length but only plain writes.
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
    // Asked after the earlier write because the result depends on it: 100 bytes are taken once
    // 3000 have gone out, though alone they would fit the buffer.
    ASSERT_TRUE(res.takes_file_body(c.length));
    // Set by write_file() to the number of file bytes that went out. It leaves out the bytes
    // written before, which body_bytes() includes.
    std::uint64_t sent = 0;
    ASSERT_FALSE(res.write_file(file.fd(), c.offset, c.length, sent));
    EXPECT_EQ(sent, c.length);
    EXPECT_EQ(res.body_bytes(), total);
    ASSERT_FALSE(res.finish());

    EXPECT_EQ(without_date(out.sent), without_date(written_wire.sent));
    EXPECT_EQ(res.closes_connection(), written.closes_connection());
    // The comparison above would also hold if both closed, so the open connection is checked by
    // itself.
    EXPECT_FALSE(res.closes_connection());
  }
}

// Only where write() would not have kept the bytes in the buffer, and the
// head needs nothing sniffed from them.
TEST_F(ResponseTest, FileBodyIsTakenOnlyWhereTheBufferWouldNotHoldIt) {
  // The lengths sit at the limits: 2048 bytes still fit the buffer and 2049 do not.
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
    // Each length is announced as it is, except 5001, which is announced as 5000 and so asks for
    // one byte more than was promised.
    if (c.announce) res.announce_length(std::min<std::uint64_t>(c.length, 5000));
    EXPECT_EQ(res.takes_file_body(c.length), c.taken);
  }
}

// The end of the file is not reported as an error; the caller learns of it from sent, 3000 of
// 5000. The head has already promised 5000, so the connection has to close, or the client would
// take the next answer's bytes for the missing 2000.
TEST_F(ResponseTest, FileEndingEarlyLeavesAShortBodyAndClosesTheConnection) {
  temp_file file(3000);
  start();
  res.header().set("Content-Type", "text/css");
  res.announce_length(5000);
  std::uint64_t sent = 0;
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
  // 1700000000 comes again after two other seconds, when the memo holds another text and has to be
  // made anew. Neighbouring seconds show that a text is not kept for too long.
  struct {
    std::time_t when;
    const char* text;
  } cases[] = {
      {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"}, {1700000001, "Tue, 14 Nov 2023 22:13:21 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_date(c.when), c.text) << c.when;
}

TEST(HttpDateTest, CurrentDateIsTheClocksSecond) {
  // The second turn runs after http_date(0) was called, so a memo shared by both functions would
  // show as the 1970 date.
  for (int i = 0; i < 2; ++i) {
    std::time_t before = std::time(nullptr);
    std::string now(current_http_date());
    std::time_t after = std::time(nullptr);
    // The clock may move to the next second between the calls, so the text may match the second
    // read before or the one read after.
    EXPECT_TRUE(now == http_date(before) || now == http_date(after)) << now;
    // The memo of a file's date does not disturb the current one's.
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  }
}

}  // namespace
}  // namespace frame
