// The exact bytes of the recovery record: the request dump, the stack trace
// of a failure raised in a handler, and the three layouts.
#include "frame/log/recovery.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "frame/console/run_mode.h"
#include "frame/console/stack_trace.h"
#include "frame/http/failure.h"

namespace frame {
namespace {

// A handler that meets an unexpected failure. The trace tests look for this
// very line, so it holds the whole function.
[[gnu::noinline]] void raising_handler() { raise_failure("raised by the test"); }
constexpr int raising_line = __LINE__ - 1;
// Must match the text of raising_handler character for character, as the trace quotes the source
// line. raising_line is counted from its own position, so it has to stay directly below the
// handler, with nothing between them.
constexpr const char* raising_source =
    R"([[gnu::noinline]] void raising_handler() { raise_failure("raised by the test"); })";

// Hands out a copy of the caught failure, which must still carry the trace taken when it was
// raised. The last return is reached only if the handler does not throw, and its message then says
// so in the failing test. The call to raising_handler keeps a line of its own because the trace
// test looks for that source text.
request_failure failure_of_raising_handler() {
  try {
    raising_handler();
  } catch (const request_failure& failure) {
    return failure;
  }
  return request_failure("raising_handler returned");
}

// Only text ended by a line feed counts as a line: "a\n\nb" gives "a" and an empty line, and the
// unfinished "b" is dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// ---------------------------------------------------------------------------
// The request dump.

struct dump_case {
  const char* name;
  // May be empty, in which case the dump shows GET.
  std::string method;
  std::string target;
  // Major version times ten plus minor: 11 is HTTP/1.1 and 10 is HTTP/1.0.
  int version;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order received
  std::string dump;
};

TEST(RequestDumpTest, ShowsTheHeadAsText) {
  // Host comes first, then Transfer-Encoding, then the other fields sorted by name, with repeated
  // ones in the order received. Host is left out when it is empty or the target is absolute, and
  // Trailer is not shown. Each carriage return or line feed in a value becomes a space before the
  // ends are trimmed, so "first\r\n second" has three spaces in the middle. Masking goes by the
  // whole name in any case: proxy-authorization is hidden, Authorization-Hint is shown.
  const dump_case cases[] = {
      {"plain GET",
       "GET",
       "/getTasks",
       11,
       {{"Host", "127.0.0.1:8080"}},
       "GET /getTasks HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"},
      {"no method, HTTP/1.0, no Host",
       "",
       "/getTasks?a=%41",
       10,
       {},
       "GET /getTasks?a=%41 HTTP/1.0\r\n\r\n"},
      {"empty Host", "GET", "/", 11, {{"Host", ""}}, "GET / HTTP/1.1\r\n\r\n"},
      {"absolute target",
       "GET",
       "http://example.org/getTasks",
       11,
       {{"Host", "example.org"}, {"Accept", "*/*"}},
       "GET http://example.org/getTasks HTTP/1.1\r\nAccept: */*\r\n\r\n"},
      {"absolute https target",
       "GET",
       "https://example.org/",
       11,
       {{"Host", "example.org"}},
       "GET https://example.org/ HTTP/1.1\r\n\r\n"},
      {"chunked body",
       "POST",
       "/addTask",
       11,
       {{"Transfer-Encoding", "chunked"},
        {"Host", "h"},
        {"Trailer", "X-Sum"},
        {"Content-Type", "application/json"}},
       "POST /addTask HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
       "Content-Type: application/json\r\n\r\n"},
      {"several codings",
       "POST",
       "/addTask",
       11,
       {{"Transfer-Encoding", "gzip , deflate"}, {"transfer-encoding", "chunked"}},
       "POST /addTask HTTP/1.1\r\nTransfer-Encoding: gzip,deflate,chunked\r\n\r\n"},
      {"repeated fields, sorted by name",
       "GET",
       "/",
       11,
       {{"X-Tag", "one"}, {"Accept", "a"}, {"X-Tag", "two"}, {"Accept", "b"}, {"Host", "h"}},
       "GET / HTTP/1.1\r\nHost: h\r\nAccept: a\r\nAccept: b\r\nX-Tag: one\r\nX-Tag: two\r\n\r\n"},
      {"carriage return and line feed in a value",
       "GET",
       "/",
       11,
       {{"X-Note", " \tfirst\r\n second\n"}, {"X-Empty", "\r\n"}},
       "GET / HTTP/1.1\r\nX-Empty: \r\nX-Note: first   second\r\n\r\n"},
      {"credentials masked",
       "GET",
       "/",
       11,
       {{"Authorization", "Basic YW5uOlNlY3JldC0x"},
        {"X-Authorization", "shown"},
        {"proxy-authorization", "Basic cHJveHk="},
        {"Cookie", "session=abc"},
        {"Authorization-Hint", "shown too"}},
       "GET / HTTP/1.1\r\nAuthorization: *\r\nAuthorization-Hint: shown too\r\nCookie: *\r\n"
       "Proxy-Authorization: *\r\nX-Authorization: shown\r\n\r\n"},
      {"names canonicalised",
       "GET",
       "/",
       11,
       {{"x-forwarded-FOR", "10.0.0.1"}, {"CONTENT-type", "text/plain"}, {"www-authenticate", "x"}},
       "GET / HTTP/1.1\r\nContent-Type: text/plain\r\nWww-Authenticate: x\r\n"
       "X-Forwarded-For: 10.0.0.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    request req;
    req.method = c.method;
    req.target = c.target;
    req.version = c.version;
    // insert keeps fields of the same name side by side, which the repeated-field and
    // several-codings cases depend on.
    for (const auto& [name, value] : c.fields) req.header.insert(name, value);
    EXPECT_EQ(request_dump(req), c.dump) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The stack trace.

TEST(StackTraceTest, FirstFrameIsTheRaisingHandler) {
  request_failure failure = failure_of_raising_handler();

  // The trace has to begin at raising_handler, although the throw happens deeper, inside
  // raise_failure.
  auto lines = lines_of(stack_trace_text(failure.trace(), failure_capture_functions));

  // Stops the test here, since the first two lines are read by index below.
  ASSERT_GE(lines.size(), 2u);
  // A frame takes two lines: first file, line and address, then a tab, the function and its source
  // line. The address changes with build and run, so only its hexadecimal form is checked.
  std::string location = std::string(__FILE__) + ":" + std::to_string(raising_line) + " (0x";
  EXPECT_TRUE(lines[0].starts_with(location)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[0].substr(location.size()), std::regex("[0-9a-f]+\\)")))
      << lines[0];
  EXPECT_EQ(lines[1],
            std::string("\tframe::(anonymous namespace)::raising_handler: ") + raising_source);
  // The trace goes on outward, past the function that called the handler.
  bool caller_shown = false;
  // The caller may stand at any depth, so the whole trace is searched instead of a fixed line.
  for (const auto& line : lines) {
    caller_shown = caller_shown || line.starts_with(
                                       "\tframe::(anonymous namespace)::"
                                       "failure_of_raising_handler: raising_handler();");
  }
  EXPECT_TRUE(caller_shown) << "no frame of the caller in the trace";
}

// ---------------------------------------------------------------------------
// The record.

// The record up to its body: the red prefix and the logger's date and time.
const std::regex record_frame(R"(\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
// Date and time differ on every run, so the pattern fixes only their shape.
const std::regex recovery_head(
    R"(\[Recovery\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d panic recovered:\n)");

// Removes what `pattern` matches at the start of `text`; false when it does
// not match there.
bool consume(std::string& text, const std::regex& pattern) {
  // match_continuous ties the match to the start of the text. Without it a match further on would
  // count, and the erase would remove the wrong characters. The match refers into text, so its
  // length is taken before the erase; when nothing matches, text is left as it was.
  std::smatch match;
  if (!std::regex_search(text, match, pattern, std::regex_constants::match_continuous)) {
    return false;
  }
  text.erase(0, static_cast<std::size_t>(match.length(0)));
  return true;
}

TEST(RecoveryRecordTest, Layouts) {
  request req;
  req.method = "GET";
  req.target = "/getTasks";
  req.header.insert("Host", "127.0.0.1:8080");
  req.header.insert("Authorization", "Bearer token");
  const std::string dump =
      "GET /getTasks HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAuthorization: *\r\n\r\n";
  request_failure raised = failure_of_raising_handler();
  // The broken_pipe code selects the layout for a lost connection: no recovery head and no trace,
  // but the message followed by the request dump, even in release mode.
  request_failure broken("write", std::make_error_code(std::errc::broken_pipe));
  // Made from the same failure object as the records below, so the addresses in both texts agree.
  const std::string trace = stack_trace_text(raised.trace(), failure_capture_functions);

  struct {
    const char* name;
    run_mode mode;
    // A reference, so raised and broken must outlive the table.
    const request_failure& failure;
    bool recovery_head;
    std::string body;  // after the head
  } cases[] = {
      {"debug", run_mode::debug, raised, true,
       dump + "\nraised by the test\n" + trace + "\x1b[0m\n"},
      {"release", run_mode::release, raised, true, "raised by the test\n" + trace + "\x1b[0m\n"},
      {"test", run_mode::test, raised, true, "raised by the test\n" + trace + "\x1b[0m\n"},
      {"broken connection", run_mode::release, broken, false,
       "write: Broken pipe\n" + dump + "\x1b[0m\n"},
  };
  // Each step strips the part that holds a time, and what is left must equal the body exactly. A
  // recovery head that appears where none is expected stays in the rest and fails that comparison.
  // Of the three modes with the raised failure, only debug puts the request dump before the
  // message.
  for (const auto& c : cases) {
    set_run_mode(c.mode);
    std::string record = format_recovery_record(c.failure, req);
    std::string rest = record;
    EXPECT_TRUE(consume(rest, record_frame)) << c.name << ":\n" << record;
    if (c.recovery_head) {
      EXPECT_TRUE(consume(rest, recovery_head)) << c.name << ":\n" << record;
    }
    EXPECT_EQ(rest, c.body) << c.name;
  }
  // The mode outlives the test, so it is set to debug for whatever runs next in the same process.
  set_run_mode(run_mode::debug);
}

}  // namespace
}  // namespace frame
