// The static file handler: the preset 404, the probe that refuses a name
// before the file server sees it, how the request path reaches the file
// server, and the tree set for serve_static.
#include "frame/files/static_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front_end_tree.h"

namespace frame {
namespace {

namespace fs = std::filesystem;

using frame_test::answer;
using frame_test::file_date;

class StaticFilesTest : public frame_test::front_end_tree {};

TEST_F(StaticFilesTest, DirectoryWithoutIndexPageAnswersEmptyListingWithThePreset404) {
  make_directory("sub");
  answer a = get("/frontend/sub/");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.field("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.field("last-modified"), file_date);
  EXPECT_EQ(a.body, "<pre>\n</pre>\n");

  answer unchanged = get("/frontend/sub/", {{"If-Modified-Since", std::string(file_date)}});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
}

TEST_F(StaticFilesTest, HandlerAnswersAMissingOrRefusedNameWithAnEmpty404) {
  put("app.js", "x");
  std::ofstream(base + "/secret.txt") << "outside the root";
  const std::vector<std::string> targets = {"/frontend/missing.css", "/frontend/../secret.txt",
                                            "/frontend/app.js/x",
                                            std::string("/frontend/app.js\0", 17)};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    answer a = get(target);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.field("content-length"), "0");
    EXPECT_FALSE(a.has("content-type"));
    EXPECT_EQ(a.body, "");
    EXPECT_TRUE(ctx.aborted());
  }
}

// The route's catch-all value picks the file the handler probes; the file
// server answers for the request path, with the probed file when both name
// the same one. A request path outside the prefix gets the file server's 404.
TEST_F(StaticFilesTest, FileServerAnswersForTheRequestPath) {
  put("app.js", "app");
  put("other.js", "other");
  struct row {
    std::string target;
    std::string catch_all;
    int status;
    std::string body;
  };
  const row rows[] = {
      {"/frontend/app.js", "/sub/../app.js", 200, "app"},
      {"/frontend/other.js", "/app.js", 200, "other"},
      {"/frontend/missing.js", "/app.js", 404, "404 page not found\n"},
      {"/elsewhere/app.js", "/app.js", 404, "404 page not found\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.target + " as " + r.catch_all);
    start("GET", r.target, {});
    ctx.set_chain(nullptr, r.catch_all);
    serve_static_tree(ctx, root, "/frontend");
    answer a = finish();
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(a.body, r.body);
    EXPECT_FALSE(ctx.aborted());
    if (r.status == 404) {
      EXPECT_EQ(a.field("content-type"), "text/plain; charset=utf-8");
    }
  }
}

TEST_F(StaticFilesTest, ServesTheFrontendDirectoryOfTheWorkingDirectory) {
  put("app.css", "p{}");
  fs::path previous = fs::current_path();
  fs::current_path(base);

  start("GET", "/frontend/app.css", {});
  set_static_tree("./frontend", "/frontend");
  serve_static(ctx);
  answer a = finish();

  fs::current_path(previous);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.field("content-type"), "text/css; charset=utf-8");
  EXPECT_EQ(a.body, "p{}");
}

}  // namespace
}  // namespace frame
