// The static file handler and the file server, driven in-process through a
// request context over a temporary front-end directory.
#include "frame/file_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "frame/context.h"
#include "frame/static_files.h"

namespace frame {
namespace {

namespace fs = std::filesystem;

// The same instant as file_date below, so the two must change together. Files and directories made
// through the fixture carry it, which makes Last-Modified predictable.
constexpr std::time_t file_time = 1700000000;
constexpr std::string_view file_date = "Tue, 14 Nov 2023 22:13:20 GMT";

// Collects what the response sends and the size of its largest send.
class recording_wire : public wire {
 public:
  // Appends, so one answer sent in many pieces reads as one text. The largest piece is kept to
  // show that a big file is not sent in one go. The empty error code reports success.
  std::error_code send(std::string_view bytes) override {
    sent += bytes;
    largest_send = std::max(largest_send, bytes.size());
    return {};
  }
  bool close_after_answer() override { return false; }

  std::string sent;
  std::size_t largest_send = 0;
};

// An answer as the client reads it.
struct answer {
  int status = 0;
  std::map<std::string, std::string> fields;  // names lower-cased
  std::string body;

  bool has(const std::string& name) const { return fields.contains(name); }
  // An absent field reads as an empty string, so tests that must tell absent from empty ask has()
  // first.
  std::string field(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  }
};

// Splits the raw text at the first blank line into head and body. It expects a well-formed answer;
// a missing blank line is reported as a failure but does not stop the parsing.
answer parse_answer(const std::string& text) {
  answer a;
  std::size_t head_end = text.find("\r\n\r\n");
  EXPECT_NE(head_end, std::string::npos) << text;
  // "HTTP/1.1 " is nine characters, so the three status digits start at offset 9.
  a.status = std::stoi(text.substr(9, 3));
  std::size_t line = text.find("\r\n") + 2;
  // The last field ends exactly at head_end, which moves line to head_end + 2 and ends the loop.
  while (line < head_end) {
    std::size_t end = text.find("\r\n", line);
    std::string field = text.substr(line, end - line);
    std::size_t colon = field.find(": ");
    std::string name = field.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    // A repeated field name keeps only its last value.
    a.fields[name] = field.substr(colon + 2);
    line = end + 2;
  }
  a.body = text.substr(head_end + 4);
  return a;
}

// Each test fills the root with put or make_directory, then calls get or serve_directly. Both go
// through start, which readies the shared context, and finish, which parses what the wire
// collected. The context and the wire are reused, so a test may make several requests, but out
// holds only the latest answer.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tally-files-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base = pattern;
    // The root sits one level below the temporary directory, so a test can place a file beside it,
    // outside what may be served.
    root = base + "/frontend";
    fs::create_directory(root);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code form does not throw, so a failed clean-up cannot break a test.
    fs::remove_all(base, ignored);
  }

  // Writes `content` to `name` under the root, modified at file_time (plus
  // `nanoseconds`).
  void put(const std::string& name, std::string_view content, long nanoseconds = 0) {
    std::string path = root + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    // The stream above is already closed here. Stamping the file before its last write would let
    // that write move the time again.
    set_time(path, nanoseconds);
  }
  void make_directory(const std::string& name) {
    fs::create_directory(root + "/" + name);
    // Adding an entry to this directory later moves its time on, so a test that checks the
    // directory's date must leave it empty.
    set_time(root + "/" + name, 0);
  }
  static void set_time(const std::string& path, long nanoseconds) {
    // Access time and modification time get the same value.
    timespec times[2] = {{file_time, nanoseconds}, {file_time, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Starts a request for `target` ("/frontend/app.js?x=1") as the frame would.
  void start(const std::string& method, const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& headers) {
    // Empties the wire first, so the answer parsed later is this request's alone. A test that
    // compares two raw answers must copy the first one before the next request.
    out = {};
    ctx.reset(&out);
    request& req = ctx.request();
    req.method = method;
    req.target = target;
    // "/frontend/app.js?x=1" gives the path "/frontend/app.js" and the query "x=1". Without a
    // question mark the whole target is the path. Nothing is percent-decoded.
    std::size_t question = target.find('?');
    req.path = target.substr(0, question);
    if (question != std::string::npos) req.query = target.substr(question + 1);
    for (const auto& [name, value] : headers) req.header.insert(name, value);
    ctx.response().reset(&out,
                         {.head_request = method == "HEAD", .version = 11, .keep_alive = true});
    // Hands over the path after the prefix, such as "/app.js". The path must be at least as long
    // as "/frontend", or substr throws.
    ctx.set_chain(nullptr, req.path.substr(std::string_view("/frontend").size()));
  }

  // The request through the static file handler, as routed.
  answer get(const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& headers = {},
             const std::string& method = "GET") {
    start(method, target, headers);
    serve_static_tree(ctx, root, "/frontend");
    return finish();
  }

  // The file server alone, for the path `path` under the root.
  answer serve_directly(const std::string& path) {
    start("GET", "/frontend" + path, {});
    // Goes past the static file handler, which answers names it cannot open with an empty 404 of
    // its own. Only this way do the file server's own error answers show.
    serve_file_tree(ctx, root, path);
    return finish();
  }

  answer finish() {
    // finish() returns an error code, which is false when there was no error.
    EXPECT_FALSE(ctx.response().finish());
    answer a = parse_answer(out.sent);
    if (a.has("content-length")) {
      // A HEAD answer states a length but has no body to measure, so there the field is compared
      // with itself. Tests of HEAD check the number themselves.
      EXPECT_EQ(a.field("content-length"), ctx.request().method == "HEAD"
                                                ? a.field("content-length")
                                                : std::to_string(a.body.size()));
    }
    EXPECT_FALSE(a.has("transfer-encoding"));
    return a;
  }

  std::string base;
  std::string root;
  recording_wire out;
  context ctx;
};

TEST_F(FileServerTest, FileAnswers200WithItsHeadersAndBytes) {
  put("app.js", "console.log('tally');\n");
  answer a = get("/frontend/app.js");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.field("content-type"), "text/javascript; charset=utf-8");
  // 21 characters and the line feed.
  EXPECT_EQ(a.field("content-length"), "22");
  EXPECT_EQ(a.field("accept-ranges"), "bytes");
  EXPECT_EQ(a.field("last-modified"), file_date);
  EXPECT_FALSE(a.has("x-content-type-options"));
  EXPECT_EQ(a.body, "console.log('tally');\n");
}

TEST_F(FileServerTest, HeadAnswersTheSameHeadWithoutABody) {
  put("app.js", "console.log('tally');\n");
  // The Date field is cut out because the two requests may fall in different seconds.
  auto without_date = [](const std::string& text) {
    return std::regex_replace(text, std::regex("Date: [^\r]*\r\n"), "");
  };
  get("/frontend/app.js");
  std::string get_text = without_date(out.sent);
  answer head = get("/frontend/app.js", {}, "HEAD");
  EXPECT_EQ(head.field("content-length"), "22");
  EXPECT_EQ(head.body, "");
  // The GET text up to and including its blank line, hence the 4 added.
  EXPECT_EQ(without_date(out.sent), get_text.substr(0, get_text.find("\r\n\r\n") + 4));
}

TEST_F(FileServerTest, RelativeRedirectsKeepTheQuery) {
  put("index.html", "<p>{{.}}</p>");
  put("app.js", "x");
  make_directory("sub");
  put("sub/index.html", "<p>sub</p>");
  struct row {
    std::string target;
    std::string location;
  };
  // The locations are relative to the request's path: "./" from "/frontend/index.html" leads to
  // "/frontend/", and "../app.js" from "/frontend/app.js/" leads to "/frontend/app.js". The query
  // follows unchanged.
  const row rows[] = {
      {"/frontend/index.html", "./"},
      {"/frontend/index.html?x=1", "./?x=1"},
      {"/frontend/sub/index.html", "./"},
      {"/frontend/sub", "sub/"},
      {"/frontend/sub?a=b&c", "sub/?a=b&c"},
      {"/frontend/app.js/", "../app.js"},
      {"/frontend/app.js//?v=2", "../app.js?v=2"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.target);
    answer a = get(r.target);
    EXPECT_EQ(a.status, 301);
    EXPECT_EQ(a.field("location"), r.location);
    EXPECT_EQ(a.body, "");
  }
  // The name ends in /index.html and would be redirected, but the directory does not exist and
  // opening it fails first.
  EXPECT_EQ(get("/frontend/missing/index.html").status, 404) << "the handler's open comes first";
}

TEST_F(FileServerTest, DirectoryAnswersItsIndexPageAsStored) {
  // The template marks must come back as written: the file server sends the page's bytes and
  // expands nothing.
  put("index.html", "<title>{{template \"t\"}}</title>");
  answer a = get("/frontend/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.field("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.body, "<title>{{template \"t\"}}</title>");
}

TEST_F(FileServerTest, DirectoryWithoutIndexPageAnswersEmptyListingWithThePreset404) {
  make_directory("sub");
  // The directory exists and can be opened, so the 404 is not a failed lookup: the status set
  // beforehand stays while the listing is sent as the body.
  answer a = get("/frontend/sub/");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.field("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.field("last-modified"), file_date);
  EXPECT_EQ(a.body, "<pre>\n</pre>\n");

  // The date equals the directory's own time, and the 304 takes the place of the preset 404.
  answer unchanged = get("/frontend/sub/", {{"If-Modified-Since", std::string(file_date)}});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
}

TEST_F(FileServerTest, HandlerAnswersAMissingOrRefusedNameWithAnEmpty404) {
  put("app.js", "x");
  // This file really exists, so the 404 for "/frontend/../secret.txt" shows a refusal and not just
  // a missing file.
  std::ofstream(base + "/secret.txt") << "outside the root";
  // "/app.js/x" uses a plain file as a directory. The last target is 16 characters and a zero
  // byte, so its length is given as 17. A C string would end before that byte and name the
  // existing app.js.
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
    // Aborting keeps later handlers in the chain from running after the 404.
    EXPECT_TRUE(ctx.aborted());
  }
}

TEST_F(FileServerTest, FileServerAnswersPlainTextErrorsForNamesItCannotOpen) {
  put("app.js", "x");
  // A link to itself makes the open fail with too many levels of links. That is neither a missing
  // name nor a refused one, so it falls to the 500.
  fs::create_symlink("loop", root + "/loop");
  struct row {
    std::string path;
    int status;
    std::string body;
  };
  std::vector<row> rows = {
      {"/missing.css", 404, "404 page not found\n"},
      {"/app.js/x", 404, "404 page not found\n"},
      {"/loop", 500, "500 Internal Server Error\n"},
  };
  if (geteuid() != 0) {  // root reads whatever the mode says
    put("locked.txt", "x");
    fs::permissions(root + "/locked.txt", fs::perms::none);
    rows.push_back({"/locked.txt", 403, "403 Forbidden\n"});
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    answer a = serve_directly(r.path);
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(a.field("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.field("x-content-type-options"), "nosniff");
    EXPECT_EQ(a.body, r.body);
  }
}

TEST_F(FileServerTest, ConditionalRequestsAnswer304Or412WithoutABody) {
  // The file's time is 22:13:20.999999999 while the header can only say 22:13:20. Compared to the
  // nanosecond, the file would always look newer than its own Last-Modified.
  put("app.js", "console.log(1);", 999999999);
  answer not_modified = get("/frontend/app.js", {{"If-Modified-Since", std::string(file_date)}});
  EXPECT_EQ(not_modified.status, 304) << "the time is cut to whole seconds";
  EXPECT_FALSE(not_modified.has("content-type"));
  EXPECT_FALSE(not_modified.has("content-length"));
  EXPECT_EQ(not_modified.field("last-modified"), file_date);
  EXPECT_EQ(not_modified.body, "");

  // One second before the file's time, so the file counts as modified.
  answer modified =
      get("/frontend/app.js", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}});
  EXPECT_EQ(modified.status, 200);
  EXPECT_EQ(modified.body, "console.log(1);");

  answer failed = get("/frontend/app.js", {{"If-Match", "\"v1\""}});
  EXPECT_EQ(failed.status, 412);
  EXPECT_FALSE(failed.has("content-type"));
  EXPECT_EQ(failed.body, "");
}

TEST_F(FileServerTest, RangesSelectPartsOfTheFile) {
  put("digits.json", "0123456789");
  put("empty.json", "");
  struct row {
    std::string target;
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  // "bytes=-3" means the last three bytes, 7 to 9. The ranges 0-5 and 3-9 ask for 6 + 7 = 13 bytes
  // of a 10-byte file, so the whole file is sent with a 200. Both failures are 416, but only the
  // range past the end states the size in Content-Range; for the malformed one the field is absent
  // and reads as empty. An empty file ignores the range.
  const row rows[] = {
      {"/frontend/digits.json", "bytes=0-0", 206, "bytes 0-0/10", "0"},
      {"/frontend/digits.json", "bytes=-3", 206, "bytes 7-9/10", "789"},
      {"/frontend/digits.json", "bytes=20-30", 416, "bytes */10",
       "invalid range: failed to overlap\n"},
      {"/frontend/digits.json", "bytes=x", 416, "", "invalid range\n"},
      {"/frontend/digits.json", "bytes=0-5,3-9", 200, "", "0123456789"},
      {"/frontend/empty.json", "bytes=0-0", 200, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.target + " " + r.range);
    answer a = get(r.target, {{"Range", r.range}});
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(a.field("content-range"), r.content_range);
    EXPECT_EQ(a.body, r.body);
    if (r.status == 416) {
      EXPECT_EQ(a.field("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(a.field("x-content-type-options"), "nosniff");
    } else {
      EXPECT_EQ(a.field("content-type"), "application/json");
      EXPECT_EQ(a.field("accept-ranges"), "bytes");
    }
  }
}

TEST_F(FileServerTest, IfRangeThatDoesNotHoldSendsTheWholeFile) {
  put("digits.json", "0123456789");
  // A date in If-Range holds when it equals the file's Last-Modified, so the range is honoured.
  answer holds = get("/frontend/digits.json",
                     {{"Range", "bytes=1-2"}, {"If-Range", std::string(file_date)}});
  EXPECT_EQ(holds.status, 206);
  EXPECT_EQ(holds.body, "12");
  answer stale = get("/frontend/digits.json", {{"Range", "bytes=1-2"}, {"If-Range", "\"v1\""}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, "0123456789");
}

TEST_F(FileServerTest, SeveralRangesAnswerMultipartByteranges) {
  put("digits.json", "0123456789");
  // In a file of 10 bytes "-2" is bytes 8 to 9. With several parts the file's type and the
  // Content-Range move from the head into each part.
  answer a = get("/frontend/digits.json", {{"Range", "bytes=0-1,-2"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_FALSE(a.has("content-range"));
  std::string type = a.field("content-type");
  std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  // The boundary is drawn afresh, so the expected body is built around the one found in the
  // answer's head.
  EXPECT_EQ(a.body, "--" + boundary +
                        "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: application/json\r\n\r\n"
                        "01\r\n--" +
                        boundary +
                        "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: application/json\r\n\r\n"
                        "89\r\n--" +
                        boundary + "--\r\n");

  // The length can match although the boundary differs, because each boundary is 60 characters
  // long.
  answer again = get("/frontend/digits.json", {{"Range", "bytes=0-1,-2"}}, "HEAD");
  EXPECT_EQ(again.field("content-length"), a.field("content-length"));
  EXPECT_NE(again.field("content-type"), type) << "every answer draws a new boundary";
}

TEST_F(FileServerTest, UnknownExtensionIsSniffedAndTheFileRewound) {
  // This name has no extension and the next an unknown one, so the type is read from the first
  // bytes. The file must then go back to its start, or the body would lack the bytes already read.
  put("report", "%PDF-1.7\n%binary\n");
  put("notes.unknownext", "plain words");
  answer pdf = get("/frontend/report");
  EXPECT_EQ(pdf.field("content-type"), "application/pdf");
  EXPECT_EQ(pdf.body, "%PDF-1.7\n%binary\n");
  answer text = get("/frontend/notes.unknownext");
  EXPECT_EQ(text.field("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.body, "plain words");
}

TEST_F(FileServerTest, FileThatCannotBeRewoundAnswers500) {
  // A named pipe cannot be repositioned. It has no writer here either, so an open that waited for
  // one would hang the test.
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);
  answer a = get("/frontend/pipe");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.field("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a.body, "seeker can't seek\n");
}

TEST_F(FileServerTest, LargeFileStreamsInPiecesWithItsLength) {
  // 1572864 + 7 = 1572871 bytes, an odd size, so the end of the file is unlikely to fall on a
  // piece boundary.
  std::string content(3 * 1024 * 1024 / 2 + 7, '\0');
  // The pattern repeats only after 251 bytes, a prime, so pieces lost, doubled or swapped change
  // the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  put("big.png", content);
  answer a = get("/frontend/big.png");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.field("content-length"), std::to_string(content.size()));
  // Compared inside EXPECT_TRUE, so a failure does not print both texts of 1.5 million bytes.
  EXPECT_TRUE(a.body == content) << "the bytes arrive whole and in order";
  // One piece at a time; the head goes out in front of the first.
  EXPECT_LE(out.largest_send, file_chunk_size + 512);

  answer head = get("/frontend/big.png", {}, "HEAD");
  EXPECT_EQ(head.field("content-length"), std::to_string(content.size()));
  EXPECT_EQ(head.body, "");
}

TEST(StaticFilesTest, ServesTheFrontendDirectoryOfTheWorkingDirectory) {
  std::string pattern = (fs::temp_directory_path() / "tally-cwd-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::create_directory(pattern + "/frontend");
  std::ofstream(pattern + "/frontend/app.css") << "p{}";
  fs::path previous = fs::current_path();
  // serve_static takes no root and finds "frontend" from the working directory, which is shared by
  // the whole process.
  fs::current_path(pattern);

  // Declared before the context that is given its address, so it is destroyed after it.
  recording_wire out;
  context ctx;
  ctx.reset(&out);
  ctx.request().method = "GET";
  ctx.request().path = "/frontend/app.css";
  ctx.set_chain(nullptr, "/app.css");
  serve_static(ctx);
  ASSERT_FALSE(ctx.response().finish());

  // The working directory moves back before the temporary tree is removed, so the process does not
  // stand in a deleted directory.
  fs::current_path(previous);
  fs::remove_all(pattern);
  answer a = parse_answer(out.sent);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.field("content-type"), "text/css; charset=utf-8");
  EXPECT_EQ(a.body, "p{}");
}

}  // namespace
}  // namespace frame
