// A temporary front-end directory and requests into it, driven in-process
// through a request context: for the tests of the static file handler and
// of the file server it answers through.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>

#include "../recording_wire.h"
#include "frame/files/file_server.h"
#include "frame/files/static_files.h"
#include "frame/http/context.h"
#include "temporary_directory.h"

namespace frame_test {

inline constexpr std::time_t file_time = 1700000000;
inline constexpr std::string_view file_date = "Tue, 14 Nov 2023 22:13:20 GMT";

// `base` holds the front-end directory `root` ("<base>/frontend"), served
// under the URL prefix "/frontend".
class front_end_tree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base_dir.made()) << base_dir.failure();
    base = base_dir.path().string();
    root = base + "/frontend";
    std::filesystem::create_directory(root);
  }

  // Writes `content` to `name` under the root, modified at file_time (plus
  // `nanoseconds`).
  void put(const std::string& name, std::string_view content, long nanoseconds = 0) {
    std::string path = root + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    set_time(path, nanoseconds);
  }
  void make_directory(const std::string& name) {
    std::filesystem::create_directory(root + "/" + name);
    set_time(root + "/" + name, 0);
  }
  static void set_time(const std::string& path, long nanoseconds) {
    timespec times[2] = {{file_time, nanoseconds}, {file_time, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Starts a request for `target` ("/frontend/app.js?x=1") as the frame would.
  void start(const std::string& method, const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& headers) {
    out = {};
    ctx.reset(&out);
    frame::request& req = ctx.request();
    req.method = method;
    req.target = target;
    std::size_t question = target.find('?');
    req.path = boost::urls::make_pct_string_view(target.substr(0, question)).value().decode();
    if (question != std::string::npos) req.query = target.substr(question + 1);
    for (const auto& [name, value] : headers) req.header.insert(name, value);
    ctx.response().reset(&out,
                         {.head_request = method == "HEAD", .version = 11, .keep_alive = true});
    ctx.set_chain(nullptr, req.path.substr(std::string_view("/frontend").size()));
  }

  // The request through the static file handler, as routed.
  answer get(const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& headers = {},
             const std::string& method = "GET") {
    start(method, target, headers);
    frame::serve_static_tree(ctx, root, "/frontend");
    return finish();
  }

  // The file server alone, for the path `path` under the root.
  answer serve_directly(const std::string& path) {
    start("GET", "/frontend" + path, {});
    frame::serve_file_tree(ctx, root, path);
    return finish();
  }

  answer finish() {
    EXPECT_FALSE(ctx.response().finish());
    answer a = parse_answer(out.sent);
    if (a.has("content-length")) {
      EXPECT_EQ(a.field("content-length"), ctx.request().method == "HEAD"
                                               ? a.field("content-length")
                                               : std::to_string(a.body.size()));
    }
    EXPECT_FALSE(a.has("transfer-encoding"));
    return a;
  }

  tally::testing::temporary_directory base_dir{"tally-files-"};
  std::string base;
  std::string root;
  recording_wire out;
  frame::context ctx;
};

}  // namespace frame_test
