// The trailing-slash redirect: where it points and what it answers.
#include "frame/http/redirect.h"

#include <gtest/gtest.h>

#include <string>

#include "../recording_wire.h"
#include "frame/http/context.h"

namespace frame {
namespace {

TEST(RedirectPathTest, TogglesTheTrailingSlashBehindACleanedPrefix) {
  // The prefix loses its trailing slash and characters such as '_', '.' and '~', then is joined to
  // the path with a slash besides the path's own. "/api/v1/" and "/getTasks" therefore give
  // "/api/v1//getTasks", with two slashes and not three. The prefix "x/.." comes to nothing and
  // leaves the path alone.
  struct {
    const char* path;  // decoded
    const char* prefix;
    const char* redirect;
  } cases[] = {
      {"/getTasks/", "", "/getTasks"},
      {"/frontend", "", "/frontend/"},
      {"/a b/", "", "/a b"},
      {"/getTasks/", "/api", "/api//getTasks"},
      {"/getTasks/", "/api/v1/", "/api/v1//getTasks"},
      {"/getTasks/", "/a_b.c~d", "/abcd//getTasks"},
      {"/getTasks/", "x/..", "/getTasks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect_path(c.path, c.prefix), c.redirect) << c.path << " behind " << c.prefix;
  }
}

class RedirectTest : public ::testing::Test {
 protected:
  // The redirect for a request whose path, raw query and X-Forwarded-Prefix
  // (none when empty) are given.
  frame_test::answer redirect(const std::string& method, const std::string& path,
                              const std::string& query = "", const std::string& prefix = "") {
    // The wire is emptied first, so that a test calling this several times parses only the latest
    // answer.
    out = {};
    ctx.reset(&out);
    ctx.request().method = method;
    ctx.request().path = path;
    ctx.request().query = query;
    if (!prefix.empty()) ctx.request().header.insert("X-Forwarded-Prefix", prefix);
    // The response is reset again with a target, so that head_request follows the method under
    // test. Version and keep-alive are the same for all calls.
    ctx.response().reset(&out,
                         {.head_request = method == "HEAD", .version = 11, .keep_alive = true});
    // The answer is small enough to stay in the response's buffer, so there is nothing to parse
    // until finish() has sent it.
    redirect_trailing_slash(ctx);
    EXPECT_FALSE(ctx.response().finish());
    return frame_test::parse_answer(out.sent);
  }

  frame_test::recording_wire out;
  context ctx;
};

TEST_F(RedirectTest, GetIsMovedPermanentlyWithALinkToTheLocation) {
  // The two columns differ because the query is escaped for its place: in the header field "&" and
  // "'" stand as they are, while in the page they become "&amp;" and "&#39;". The path is
  // percent-encoded in both, and "/a/../b/" is also cleaned to "/b".
  struct {
    const char* path;  // decoded
    const char* query;
    const char* location;
    const char* href;
  } cases[] = {
      {"/getTasks/", "", "/getTasks", "/getTasks"},
      {"/getTasks/", "a=1&b='2'", "/getTasks?a=1&b='2'", "/getTasks?a=1&amp;b=&#39;2&#39;"},
      {"/a b/", "", "/a%20b", "/a%20b"},
      // The header field carries ASCII only; the page keeps the raw query.
      {"/caf\xC3\xA9/", "q=\xC3\xA9", "/caf%C3%A9?q=%C3%A9", "/caf%C3%A9?q=\xC3\xA9"},
      {"/a/../b/", "", "/b", "/b"},
      {"/frontend", "", "/frontend/", "/frontend/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    frame_test::answer a = redirect("GET", c.path, c.query);
    EXPECT_EQ(a.status, 301);
    EXPECT_EQ(a.field("location"), c.location);
    EXPECT_EQ(a.field("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.body, std::string("<a href=\"") + c.href + "\">Moved Permanently</a>.\n\n");
  }
}

// A 307 makes the client repeat the request with the same method, so a POST stays a POST. HEAD is
// in this group too and does not get the 301 of GET.
TEST_F(RedirectTest, OtherMethodsAreRedirectedTemporarilyWithoutABody) {
  for (const char* method : {"POST", "PUT", "DELETE", "HEAD"}) {
    SCOPED_TRACE(method);
    frame_test::answer a = redirect(method, "/addTask/", "x=1");
    EXPECT_EQ(a.status, 307);
    EXPECT_EQ(a.field("location"), "/addTask?x=1");
    EXPECT_EQ(a.body, "");
    // HEAD shows the head that GET would have.
    EXPECT_EQ(a.has("content-type"), std::string(method) == "HEAD");
  }
}

// redirect_path() alone would give "/api//addTask" for the second case. The doubled slash is gone
// only in the Location that is sent.
TEST_F(RedirectTest, LocationBehindAForwardedPrefixIsCleanedOnceMore) {
  EXPECT_EQ(redirect("GET", "/getTasks/", "", "//api//v1/").field("location"), "/api/v1/getTasks");
  EXPECT_EQ(redirect("POST", "/addTask/", "x=1", "/api").field("location"), "/api/addTask?x=1");
}

}  // namespace
}  // namespace frame
