// A parsed request head as the frame takes it: which heads are served, how
// the target splits, and what the connection answers when a head cannot be
// read. The refused heads' answers on the wire are in connection_test.cc.
#include "frame/http/request_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

namespace frame {
namespace {

namespace http = boost::beast::http;

using fields = std::vector<std::pair<std::string, std::string>>;

// Builds a head without parsing any bytes, so the tests can make heads of any version, target or
// set of fields.
parsed_request head_of(std::string_view method, std::string_view target, unsigned version,
                       const fields& header) {
  parsed_request head;
  head.method_string(method);
  head.target(target);
  head.version(version);
  // insert() adds a field even when the name is already there, which is how the cases get two Host
  // or two Transfer-Encoding fields; set() would leave only the last.
  for (const auto& [name, value] : header) head.insert(name, value);
  return head;
}

TEST(RequestHeadTest, WellFormedWantsOneHostAndNoCodingButChunked) {
  // Two Host fields are refused even when their values are equal and even for 1.0, which may leave
  // Host out altogether. The coding is compared without regard to case or surrounding blanks, but
  // it must be the single value of a single field: "chunked" sent twice is refused.
  const struct {
    const char* name;
    unsigned version;
    fields header;
    bool served;
  } cases[] = {
      {"1.1 with host", 11, {{"Host", "a"}}, true},
      {"1.0 without host", 10, {}, true},
      {"1.0 with two hosts", 10, {{"Host", "a"}, {"Host", "a"}}, false},
      {"1.1 with two hosts", 11, {{"Host", "a"}, {"Host", "b"}}, false},
      {"chunked", 11, {{"Host", "a"}, {"Transfer-Encoding", "chunked"}}, true},
      {"chunked in blanks and capitals",
       11,
       {{"Host", "a"}, {"Transfer-Encoding", " \tChunked "}},
       true},
      {"a coding before chunked",
       11,
       {{"Host", "a"}, {"Transfer-Encoding", "gzip, chunked"}},
       false},
      {"two coding fields",
       11,
       {{"Host", "a"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(well_formed(head_of("GET", "/", c.version, c.header)), c.served) << c.name;
  }
}

TEST(RequestHeadTest, TargetSplitsIntoADecodedPathAndTheRawQuery) {
  const struct {
    std::string_view target;
    bool split;
    std::string_view path;
    std::string_view query;
  } cases[] = {
      {"/getTasks?a=1;b={x}|\"", true, "/getTasks", "a=1;b={x}|\""},
      {"/a%20b/%3F?q=%20", true, "/a b/?", "q=%20"},
      {"//x?", true, "//x", ""},
      {"*", true, "*", ""},
      {"http://h:8080/p%20q?x=1", true, "/p q", "x=1"},
      {"http://h", true, "", ""},
      {"/get%zz", false, "", ""},
      {"/get%2", false, "", ""},
      {"h/p", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    request req;
    ASSERT_EQ(read_request_head(head_of("GET", c.target, 11, {{"Host", "a"}}), req), c.split);
    // The raw target is filled in even when the split fails, so it is still there to be reported.
    EXPECT_EQ(req.target, c.target);
    // After a failed split nothing is expected of path and query, so they are not compared.
    if (!c.split) continue;
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.query, c.query);
  }
}

TEST(RequestHeadTest, HeadFillsMethodVersionAndFields) {
  request req;
  // The two spellings of X-Two are one name: both fields are kept, and looking up either spelling
  // finds the pair.
  ASSERT_TRUE(read_request_head(
      head_of("PATCH", "/t", 11, {{"Host", "a"}, {"X-Two", "1"}, {"x-two", "2"}}), req));
  EXPECT_EQ(req.method, "PATCH");
  EXPECT_EQ(
      std::distance(req.header.equal_range("X-Two").first, req.header.equal_range("X-Two").second),
      2);
  EXPECT_EQ(req.header["Host"], "a");

  // Every version but 1.0 is served as 1.1.
  for (auto [sent, served] : {std::pair{10u, 10}, {11u, 11}, {9u, 11}, {12u, 11}, {20u, 11}}) {
    // These heads have no Host field and are still read. Counting Host fields is the work of
    // well_formed(), which is called separately.
    request r;
    ASSERT_TRUE(read_request_head(head_of("GET", "/", sent, {}), r));
    EXPECT_EQ(r.version, served) << sent;
    // The request and the response target work out the version separately and must agree, or an
    // answer could be framed for another version than the one the request was handled as.
    EXPECT_EQ(response_target_of(head_of("GET", "/", sent, {})).version, served) << sent;
  }
}

TEST(RequestHeadTest, ContinueIsAwaitedOnlyBy11Clients) {
  // The value is compared without regard to case but as a whole, so "100-continue, x" is not taken
  // as an expectation. Version 12 counts as 1.1 here, in line with how it is served.
  const struct {
    unsigned version;
    fields header;
    bool awaited;
  } cases[] = {
      {11, {{"Expect", "100-continue"}}, true},
      {11, {{"Expect", "100-Continue"}}, true},
      {12, {{"Expect", "100-continue"}}, true},
      {10, {{"Expect", "100-continue"}}, false},
      {11, {}, false},
      {11, {{"Expect", "100-continue, x"}}, false},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the version and the fields are printed to tell them apart.
    EXPECT_EQ(expects_continue(head_of("POST", "/", c.version, c.header)), c.awaited)
        << c.version << " " << testing::PrintToString(c.header);
  }
}

TEST(RequestHeadTest, ResponseTargetCarriesHeadAndKeepAlive) {
  // Methods are case-sensitive, so "head" is no HEAD request and its answer keeps its body. A 1.1
  // connection stays open unless the client sends "close", and a 1.0 connection closes unless it
  // sends "keep-alive".
  const struct {
    std::string_view method;
    unsigned version;
    fields header;
    bool head_request;
    bool keep_alive;
  } cases[] = {
      {"GET", 11, {}, false, true},  {"HEAD", 11, {}, true, true},
      {"head", 11, {}, false, true}, {"GET", 11, {{"Connection", "close"}}, false, false},
      {"GET", 10, {}, false, false}, {"HEAD", 10, {{"Connection", "keep-alive"}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.version));
    response_target target = response_target_of(head_of(c.method, "/", c.version, c.header));
    EXPECT_EQ(target.head_request, c.head_request);
    EXPECT_EQ(target.keep_alive, c.keep_alive);
  }
}

TEST(RequestHeadTest, UnreadableHeadIsAnsweredOnlyWhileTheClientCanReadIt) {
  // nullopt means that nothing is sent. It stands for errors where the stream ended or the
  // connection was reset, while a head that arrived but is malformed gets a 400, and one over the
  // size limit gets its own status, 431.
  const struct {
    boost::beast::error_code ec;
    std::optional<std::string_view> status;
  } cases[] = {
      {http::error::header_limit, "431 Request Header Fields Too Large"},
      {http::error::bad_target, "400 Bad Request"},
      {http::error::bad_version, "400 Bad Request"},
      {http::error::bad_field, "400 Bad Request"},
      {http::error::end_of_stream, std::nullopt},
      {http::error::partial_message, std::nullopt},
      {boost::asio::error::connection_reset, std::nullopt},
      {boost::asio::error::eof, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unreadable_head_status(c.ec), c.status) << c.ec.message();
}

}  // namespace
}  // namespace frame
