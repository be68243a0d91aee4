// The file server, driven in-process through a request context over a
// temporary front-end directory: mostly as the static file handler routes a
// request to it (static_files_test.cc has what the handler adds).
#include "frame/files/file_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>

#include "front_end_tree.h"

namespace frame {
namespace {

namespace fs = std::filesystem;

using frame_test::answer;
using frame_test::file_date;
using frame_test::without_date;

// Serves small files from a temporary tree and checks the status, header fields and body of each
// answer. A test writes its files with put(), sends a request with get() or serve_directly(), and
// reads the parsed answer; redirects are also followed to the page they lead to. The raw bytes
// stay in `out` only until the next request, which clears it, so a test that compares two answers
// copies the first. The files carry a fixed modification time, which is what lets Last-Modified
// and the conditional fields be compared with constants.
class FileServerTest : public frame_test::front_end_tree {};

TEST_F(FileServerTest, FileAnswers200WithItsHeadersAndBytes) {
  put("app.js", "console.log('tally');\n");
  answer a = get("/frontend/app.js");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.field("content-type"), "text/javascript; charset=utf-8");
  // The script is 21 characters and a line feed, 22 bytes.
  EXPECT_EQ(a.field("content-length"), "22");
  EXPECT_EQ(a.field("accept-ranges"), "bytes");
  EXPECT_EQ(a.field("last-modified"), file_date);
  // The error answers carry this field; a file served normally must not.
  EXPECT_FALSE(a.has("x-content-type-options"));
  EXPECT_EQ(a.body, "console.log('tally');\n");
}

TEST_F(FileServerTest, HeadAnswersTheSameHeadWithoutABody) {
  put("app.js", "console.log('tally');\n");
  get("/frontend/app.js");
  // Copied before the HEAD request, because starting a request resets `out`. The Date field is
  // taken out since the two answers may fall in different seconds.
  std::string get_text = without_date(out.sent);
  answer head = get("/frontend/app.js", {}, "HEAD");
  EXPECT_EQ(head.field("content-length"), "22");
  EXPECT_EQ(head.body, "");
  // The 4 covers the blank line that ends the head, so HEAD must send precisely the bytes of GET
  // up to there and nothing after.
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
  // A client resolves each Location against the directory of its target. For "/frontend/sub" that
  // directory is "/frontend/", so the redirect has to name "sub/" again. For "/frontend/app.js/"
  // it is "/frontend/app.js/", so ".." is needed to climb out.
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
  EXPECT_EQ(get("/frontend/missing/index.html").status, 404) << "the handler's open comes first";
}

// Where a client goes when it follows `location` from `target`, both
// encoded: the Location must be a relative reference with no scheme, whose
// path is merged with the target's directory and its "." and ".." segments
// removed, as RFC 3986, 5.2 resolves it.
struct followed_target {
  std::string path;  // decoded
  std::string encoded;
};

// For the target "/frontend/a%20b?q=1" and the location "a%20b/?q=1", the target's directory
// "/frontend/" and the new path merge to "/frontend/a%20b/". The segments are "frontend", "a%20b"
// and an empty one, which rebuild the same path, and "?q=1" is put back at the end.
followed_target followed(const std::string& target, const std::string& location) {
  auto reference = boost::urls::parse_relative_ref(location);
  EXPECT_TRUE(reference.has_value()) << location;
  // An EXPECT does not leave the function, so this return avoids reading a failed parse. The empty
  // path then fails the caller's ASSERT.
  if (!reference) return {};
  // The query goes first, as a "/" inside it would mislead the search for the last slash. Without
  // a "?" the whole target is kept.
  std::string_view target_path = std::string_view(target).substr(0, target.find('?'));
  std::string merged(target_path.substr(0, target_path.rfind('/') + 1));
  merged += reference->encoded_path();
  std::vector<std::string> segments;
  std::size_t start = 1;
  // Starts after the leading slash. The bound includes the size itself, so a path that ends in "/"
  // yields a last, empty segment, and that segment keeps the trailing slash when the path is
  // rebuilt.
  for (std::size_t end; start <= merged.size(); start = end + 1) {
    end = std::min(merged.find('/', start), merged.size());
    std::string segment = merged.substr(start, end - start);
    bool last = end == merged.size();
    if (segment == "..") {
      // A ".." at the top has nothing to remove and is ignored.
      if (!segments.empty()) segments.pop_back();
      // A final ".." or "." names a directory, so an empty segment is left to end the result with
      // "/".
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
  }
  followed_target next;
  for (const std::string& segment : segments) next.encoded += "/" + segment;
  // Decoded only after the split, so an encoded slash or dot cannot change the segments, and
  // before the query is added, so `path` never holds it.
  next.path = boost::urls::make_pct_string_view(next.encoded).value().decode();
  if (reference->has_query()) next.encoded += "?" + std::string(reference->encoded_query());
  return next;
}

TEST_F(FileServerTest, RelativeRedirectsEncodeTheNameTheyCarry) {
  struct row {
    std::string name;      // on disk
    std::string encoded;   // as a request names it
    std::string location;  // of the directory redirect
  };
  const row rows[] = {
      {"a b", "a%20b", "a%20b/"},
      {"a?b", "a%3Fb", "a%3Fb/"},
      {"a#b", "a%23b", "a%23b/"},
      {"100%", "100%25", "100%25/"},
      {"a:b", "a%3Ab", "a%3Ab/"},  // a first segment with ":" would read as a scheme
      {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9/"},
      {"a+b&c=d;e", "a+b&c=d;e", "a+b&c=d;e/"},
  };
  // Each name is used for a directory and for a file beside it, which covers both redirects: down
  // into the directory with a slash added, and back up to the file with the slash removed.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    make_directory(r.name);
    put(r.name + "/index.html", "in " + r.name);
    put(r.name + ".txt", "file " + r.name);

    std::string directory = "/frontend/" + r.encoded;
    answer redirect = get(directory + "?q=1");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.field("location"), r.location + "?q=1");
    followed_target next = followed(directory + "?q=1", redirect.field("location"));
    // Stops the test here, since a request for a wrongly resolved target would only add misleading
    // failures.
    ASSERT_EQ(next.path, "/frontend/" + r.name + "/");
    EXPECT_TRUE(next.encoded.ends_with("/?q=1")) << next.encoded;
    answer reached = get(next.encoded);
    EXPECT_EQ(reached.status, 200);
    EXPECT_EQ(reached.body, "in " + r.name);

    std::string file = directory + ".txt";
    // The slash makes the file look like a directory. "/frontend/a%20b.txt/" with "../a%20b.txt"
    // merges to "/frontend/a%20b.txt/../a%20b.txt", where ".." removes the first name and leaves
    // the file.
    answer back = get(file + "/");
    EXPECT_EQ(back.status, 301);
    EXPECT_EQ(back.field("location"), "../" + r.encoded + ".txt");
    next = followed(file + "/", back.field("location"));
    ASSERT_EQ(next.path, "/frontend/" + r.name + ".txt");
    reached = get(next.encoded);
    EXPECT_EQ(reached.status, 200);
    EXPECT_EQ(reached.body, "file " + r.name);
  }
}

// The page holds template markers, which must come back unexpanded.
TEST_F(FileServerTest, DirectoryAnswersItsIndexPageAsStored) {
  put("index.html", "<title>{{template \"t\"}}</title>");
  answer a = get("/frontend/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.field("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.body, "<title>{{template \"t\"}}</title>");
}

TEST_F(FileServerTest, FileServerAnswersPlainTextErrorsForNamesItCannotOpen) {
  put("app.js", "x");
  // The link points to itself, so opening it fails with an error that means neither a missing name
  // nor a refused one; that case is answered 500.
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
    // Goes past the static file handler, which answers a name it cannot open with an empty 404 of
    // its own, so these texts would not be seen through get().
    answer a = serve_directly(r.path);
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(a.field("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.field("x-content-type-options"), "nosniff");
    EXPECT_EQ(a.body, r.body);
  }
}

TEST_F(FileServerTest, ConditionalRequestsAnswer304Or412WithoutABody) {
  // The file's time is 22:13:20.999999999. Compared uncut, it would be later than the header's
  // 22:13:20 and the file would be sent again.
  put("app.js", "console.log(1);", 999999999);
  answer not_modified = get("/frontend/app.js", {{"If-Modified-Since", std::string(file_date)}});
  EXPECT_EQ(not_modified.status, 304) << "the time is cut to whole seconds";
  EXPECT_FALSE(not_modified.has("content-type"));
  EXPECT_FALSE(not_modified.has("content-length"));
  EXPECT_EQ(not_modified.field("last-modified"), file_date);
  EXPECT_EQ(not_modified.body, "");

  answer modified =
      get("/frontend/app.js", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}});
  EXPECT_EQ(modified.status, 200);
  EXPECT_EQ(modified.body, "console.log(1);");

  // The file has no entity tag, so a tag in If-Match cannot match.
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
  // In a file of 10 bytes, "-3" means the last three, 7 to 9. The ranges 0-5 and 3-9 come to 6 + 7
  // = 13 bytes, more than the file holds, and the whole file is sent instead. An empty
  // `content_range` expects no value in that field.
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
    // A 416 carries an error text, so its type describes that text and not the JSON file.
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
  // The date equals the file's Last-Modified, so the Range is honoured; the tag further down can
  // match nothing.
  answer holds =
      get("/frontend/digits.json", {{"Range", "bytes=1-2"}, {"If-Range", std::string(file_date)}});
  EXPECT_EQ(holds.status, 206);
  EXPECT_EQ(holds.body, "12");
  answer stale = get("/frontend/digits.json", {{"Range", "bytes=1-2"}, {"If-Range", "\"v1\""}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, "0123456789");
}

TEST_F(FileServerTest, SeveralRangesAnswerMultipartByteranges) {
  put("digits.json", "0123456789");
  answer a = get("/frontend/digits.json", {{"Range", "bytes=0-1,-2"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_FALSE(a.has("content-range"));
  std::string type = a.field("content-type");
  std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary differs per answer, so it is read from the header, where it must be the last
  // parameter, and then used to build the expected body.
  std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(a.body, "--" + boundary +
                        "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: application/json\r\n\r\n"
                        "01\r\n--" +
                        boundary +
                        "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: application/json\r\n\r\n"
                        "89\r\n--" +
                        boundary + "--\r\n");

  // The two lengths can agree despite different boundaries because a boundary has a fixed size,
  // here 60.
  answer again = get("/frontend/digits.json", {{"Range", "bytes=0-1,-2"}}, "HEAD");
  EXPECT_EQ(again.field("content-length"), a.field("content-length"));
  EXPECT_NE(again.field("content-type"), type) << "every answer draws a new boundary";
}

TEST_F(FileServerTest, UnknownExtensionIsSniffedAndTheFileRewound) {
  // A name without an extension and one with an unknown extension both leave the type to be found
  // from the first bytes. Those bytes are read before the body is sent, so a body that is complete
  // shows that reading went back to the start.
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
  // A FIFO can be opened but not repositioned, which makes the rewind fail. Without the pipe the
  // request would meet a missing name instead, so its creation is asserted.
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);
  answer a = get("/frontend/pipe");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.field("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a.body, "seeker can't seek\n");
}

TEST_F(FileServerTest, LargeFileStreamsInPiecesWithItsLength) {
  // The length, 1572871, is odd, so it cannot be a multiple of an even piece size, and the last
  // piece is then a short one.
  std::string content(3 * 1024 * 1024 / 2 + 7, '\0');
  // The pattern repeats every 251 bytes, a prime, so pieces that are swapped or sent twice at even
  // power-of-two offsets do not line up with it.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  put("big.png", content);
  answer a = get("/frontend/big.png");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.field("content-length"), std::to_string(content.size()));
  // Compared inside EXPECT_TRUE so that a failure does not print both strings of over a megabyte.
  EXPECT_TRUE(a.body == content) << "the bytes arrive whole and in order";
  // One piece at a time; the head goes out in front of the first.
  EXPECT_LE(out.largest_send, file_chunk_size + 512);

  answer head = get("/frontend/big.png", {}, "HEAD");
  EXPECT_EQ(head.field("content-length"), std::to_string(content.size()));
  EXPECT_EQ(head.body, "");
}

}  // namespace
}  // namespace frame
