// The route table: which chain a method and path find, the catch-all rest,
// and what dispatch answers for paths without a route.
#include "frame/http/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../recording_wire.h"
#include "frame/http/context.h"

namespace frame {
namespace {

// Handlers that show in the answer that they ran.
void tasks(context& ctx) { ctx.response().write("tasks"); }
void add_task(context& ctx) { ctx.response().write("add_task"); }
// Puts the catch-all rest into the body, so a test can read back what dispatch captured.
void files(context& ctx) { ctx.response().write("files " + ctx.catch_all()); }
void index_page(context& ctx) { ctx.response().write("index"); }
// Sets only a header and leaves status and body alone, so the presence of X-Layer tells whether a
// chain ran, whatever was answered.
void tagging_layer(context& ctx) { ctx.response().header().set("X-Layer", "ran"); }
// Answers from within a layer, which lets the tests see whether dispatch respects an answer given
// before any handler.
void forbidding_layer(context& ctx) {
  ctx.set_status(403);
  ctx.response().write("forbidden");
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer has to be registered before the routes, because a layer heads only routes added
    // later. Registered last, it would be missing from all four chains.
    routes.use(tagging_layer);
    routes.add("GET", "/getTasks", tasks);
    routes.add("POST", "/addTask", add_task);
    routes.add("GET", "/frontend/*filepath", files);
    routes.add("GET", "/", index_page);
  }

  // The request through dispatch, as the connection hands it over.
  frame_test::answer dispatch(const std::string& method, const std::string& path) {
    // Drops the bytes of an earlier call, since some tests dispatch several requests and each
    // parse must see one answer only.
    out = {};
    ctx.reset(&out);
    ctx.request().method = method;
    ctx.request().target = path;
    ctx.request().path = path;
    // The response has to know that it answers HEAD, because such an answer carries no body.
    ctx.response().reset(&out,
                         {.head_request = method == "HEAD", .version = 11, .keep_alive = true});
    routes.dispatch(ctx);
    // A result that converts to true would mean the answer was not completed. The recorded bytes
    // are parsed only after this call.
    EXPECT_FALSE(ctx.response().finish());
    return frame_test::parse_answer(out.sent);
  }

  router routes;
  // The context is handed a pointer to this wire. Members are destroyed in reverse order, so
  // declaring the wire first lets it outlive ctx.
  frame_test::recording_wire out;
  context ctx;
};

// The catch-all keeps its leading slash: "/frontend/app.js" yields "/app.js" and "/frontend/"
// yields "/", while "/frontend" lacks the slash and finds nothing. Method and path are compared
// with case, and a GET route does not serve HEAD.
TEST_F(RouterTest, FindMatchesMethodAndExactPathOrCatchAllPrefix) {
  struct {
    const char* method;
    const char* path;
    handler found;  // nullptr: no route
    std::string catch_all;
  } cases[] = {
      {"GET", "/getTasks", tasks, ""},
      {"POST", "/addTask", add_task, ""},
      {"GET", "/", index_page, ""},
      {"GET", "/frontend/app.js", files, "/app.js"},
      {"GET", "/frontend/css/site.css", files, "/css/site.css"},
      {"GET", "/frontend/", files, "/"},
      {"GET", "/frontend", nullptr, ""},
      {"GET", "/frontendx", nullptr, ""},
      {"POST", "/getTasks", nullptr, ""},
      {"HEAD", "/getTasks", nullptr, ""},
      {"get", "/getTasks", nullptr, ""},
      {"GET", "/gettasks", nullptr, ""},
      {"GET", "/getTasks/", nullptr, ""},
      {"GET", "//getTasks", nullptr, ""},
      {"POST", "/frontend/app.js", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    std::optional<route_match> match = routes.find(c.method, c.path);
    // A mismatch ends the test here, so the lines below never dereference an empty optional or
    // compare against a null handler.
    ASSERT_EQ(match.has_value(), c.found != nullptr);
    if (!match) continue;
    // Layers stand in front of the handler, so the handler is the last element of the chain.
    EXPECT_EQ(match->chain->back(), c.found);
    EXPECT_EQ(match->catch_all, c.catch_all);
  }
}

// A chain is fixed when its route is added: the second layer appears in "/later" but not in the
// older "/getTasks". Layers keep the order in which they were registered.
TEST_F(RouterTest, StandingLayersHeadOnlyTheRoutesAddedAfterThem) {
  routes.use(forbidding_layer);
  routes.add("GET", "/later", tasks);
  EXPECT_EQ(*routes.find("GET", "/getTasks")->chain, (std::vector<handler>{tagging_layer, tasks}));
  EXPECT_EQ(*routes.find("GET", "/later")->chain,
            (std::vector<handler>{tagging_layer, forbidding_layer, tasks}));
}

// Exactly one slash is added or removed. "/getTasks//" becomes "/getTasks/", which has no route,
// so the answer is false. "/frontend" becomes "/frontend/", which the catch-all takes.
// "/frontend/x/" already has a route itself.
TEST_F(RouterTest, OnlyTrailingSlashDiffersWhenTheOtherFormHasARouteOfTheMethod) {
  struct {
    const char* method;
    const char* path;
    bool differs;
  } cases[] = {
      {"GET", "/getTasks/", true},    {"POST", "/addTask/", true},   {"GET", "/frontend", true},
      {"GET", "/getTasks", false},  // has a route itself
      {"GET", "/frontend/x/", false}, {"POST", "/getTasks/", false}, {"GET", "/addTask/", false},
      {"GET", "/getTasks//", false},  {"GET", "/missing/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routes.only_trailing_slash_differs(c.method, c.path), c.differs)
        << c.method << " " << c.path;
  }
}

TEST_F(RouterTest, DispatchRunsTheRoutesChainWithItsCatchAll) {
  frame_test::answer a = dispatch("GET", "/frontend/css/site.css");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.field("x-layer"), "ran");
  EXPECT_EQ(a.body, "files /css/site.css");
}

TEST_F(RouterTest, UnregisteredPathRunsTheStandingLayersAndAnswersPlain404) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    frame_test::answer a = dispatch(method, "/nowhere");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.field("x-layer"), "ran");
    EXPECT_EQ(a.field("content-type"), "text/plain");
    EXPECT_EQ(a.body, "404 page not found");
  }
  // HEAD gets the same 404 without its text.
  EXPECT_EQ(dispatch("HEAD", "/nowhere").body, "");
}

// The body must be exactly "forbidden", which shows that the 404 text is neither put in its place
// nor appended.
TEST_F(RouterTest, StandingLayerThatAnswersAnUnregisteredPathKeepsItsAnswer) {
  routes.use(forbidding_layer);
  frame_test::answer a = dispatch("GET", "/nowhere");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "forbidden");
}

// GET is sent on with 301 and POST with 307, because 307 obliges the client to repeat the method
// and body, while after a 301 many clients turn a POST into a GET.
TEST_F(RouterTest, PathOffOnlyByItsTrailingSlashIsRedirectedWithoutTheChain) {
  struct {
    const char* method;
    const char* path;
    int status;
    std::string location;
  } cases[] = {
      {"GET", "/getTasks/", 301, "/getTasks"},
      {"GET", "/frontend", 301, "/frontend/"},
      {"POST", "/addTask/", 307, "/addTask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    frame_test::answer a = dispatch(c.method, c.path);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.field("location"), c.location);
    EXPECT_FALSE(a.has("x-layer")) << "no chain runs for a redirect";
  }
}

// "/tunnel/" is one slash away from a route of the same method, which would redirect a GET, yet
// CONNECT falls through to the 404.
TEST_F(RouterTest, ConnectIsNeverRedirected) {
  routes.add("CONNECT", "/tunnel", tasks);
  frame_test::answer a = dispatch("CONNECT", "/tunnel/");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found");
}

}  // namespace
}  // namespace frame
