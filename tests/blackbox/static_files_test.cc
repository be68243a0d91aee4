// The static files: GET and HEAD /frontend/*filepath answer each file of
// ./frontend as stored, with its content type, Last-Modified, conditional
// requests, byte ranges and the redirects of the file server, and never reach
// a file outside the directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;

// Every front-end file is given this modification time, half a second past
// the whole second that Last-Modified shows.
constexpr timespec file_time = {1614834367, 500000000};
// file_time's 1614834367 is 18367 seconds past midnight of that day, which is 5 h, 6 min and 7 s.
// HTTP dates have no fraction, so the half second is dropped here. A service that compared the
// full file time with this date would find the file newer and send it again instead of answering
// 304.
const std::string last_modified = "Thu, 04 Mar 2021 05:06:07 GMT";
// One second before and one after the shown time probe both sides of the date comparison. All
// three dates must be changed together with file_time.
const std::string second_before = "Thu, 04 Mar 2021 05:06:06 GMT";
const std::string second_after = "Thu, 04 Mar 2021 05:06:08 GMT";

// The doubled braces look like a template action, so a service that expanded the page instead of
// sending the stored bytes would fail the body comparison.
const std::string page_text = "<!doctype html>\n<p>{{\"page\"}}</p>\n";
const std::string script_text = "document.title = 'tally';\n";
// Every byte is its own offset, so the body of a range answer tells which bytes were sent: offsets
// 7 to 9 give "789".
const std::string digits_text = "0123456789";

// The line is 16 bytes long, so the loop stops after 6400 rounds at exactly 102400 bytes. The
// range cases reach offset 7999, so the text must stay longer than that.
std::string big_text() {
  std::string text;
  while (text.size() < 100 * 1024) text += "p { margin: 0 }\n";
  return text;
}

// Text for its first 512 bytes, the only ones sniffed, and a control byte after.
std::string long_words_text() { return std::string(600, 'a') + "\x01\n"; }

// Objects at namespace scope are initialized from top to bottom within a file, so the strings used
// here must stay defined above this table, as they must for the case tables below. Several names
// have no extension, which leaves the content to decide the type. The contents are repeated in the
// cases, so a change here needs the same change there.
const std::vector<front_end_entry> front_end_files = {
    {"index.html", page_text},
    {"app.js", script_text},
    {".keep", "kept\n"},
    {"digits.json", digits_text},
    {"empty.json", ""},
    {"report", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"},
    {"manual.txt", "%PDF-1.4 is only the first line of this manual\n"},
    {"style.CSS", "p { margin: 0 }\n"},
    {"words", "plain words\n"},
    {"blob", "\x01\x02\x03\x04"},
    {"big.css", big_text()},
    {"notes.txt", "inside\n"},
    {"..hidden.js", script_text},
    {"with space.js", script_text},
    {"caf\xc3\xa9.js", script_text},
    {"a+b.js", script_text},
    {"page.tmpl", "\n <!DOCTYPE html><p>tally</p>\n"},
    {"long-words", long_words_text()},
    {"epoch.json", digits_text},
};

// The time is a parameter only for epoch.json, which gets zero; the other calls take the default.
status set_file_time(const fs::path& path, timespec time = file_time) {
  // utimensat takes the access time first and the modification time second. Only the second shows
  // in the answers.
  const timespec times[2] = {time, time};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return failure{"cannot set the time of " + path.string()};
  }
  return {};
}

// `dir` and everything below it get file_time.
status set_tree_time(const fs::path& dir) {
  // With an error code the directory iterator does not throw. A failed increment also turns it
  // into the end iterator, so the loop alone cannot tell a failure from a finished walk, and the
  // code is looked at again afterwards.
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (auto set = set_file_time(it->path()); !set.ok()) return set;
  }
  if (error) return failure{"cannot list " + dir.string() + ": " + error.message()};
  // The iterator yields what is below `dir` but not `dir` itself. The directory's own time is
  // needed too, because the answer for a directory without index.html carries it as Last-Modified.
  return set_file_time(dir);
}

// The front end above, and beside it, one level up, files it must not reach.
status arrange_front_end(const fs::path& root) {
  // The front end is written before any time is set, because writing a file, or creating one in a
  // directory, sets the modification time to the present.
  if (auto written = write_front_end(root, front_end_files); !written.ok()) return written;
  // The same name exists inside the front end with the text "inside\n", so the body of the answer
  // shows which of the two files a path with dot-dot has reached.
  if (auto written = write_text_file(root / "notes.txt", "outside\n"); !written.ok()) {
    return written;
  }
  // This name exists only outside the front end, so a request for it can be answered 200 only by
  // leaving the directory.
  if (auto written = write_text_file(root / "secret.txt", "secret\n"); !written.ok()) {
    return written;
  }
  // This gives file_time to epoch.json as well, so the zero time has to be set after it.
  if (auto set = set_tree_time(root / "frontend"); !set.ok()) return set;
  // The zero time stands for a time that is not known.
  return set_file_time(root / "frontend/epoch.json", {0, 0});
}

// The header fields, apart from Date, of a whole file sent with 200.
std::vector<std::string> file_fields(std::string_view type, std::size_t size) {
  // The list holds the complete set of fields for a file with file_time. For digits.json the
  // length line is "Content-Length: 10". A test of a file without a known time has to spell out
  // its own list.
  return {"Accept-Ranges: bytes", "Content-Length: " + std::to_string(size),
          "Content-Type: " + std::string(type), "Last-Modified: " + last_modified};
}

// The plain-text error answer of the file server, apart from Date and
// Last-Modified, whose presence on errors is not fixed.
std::vector<std::string> error_fields(std::string_view body) {
  // The length is taken from the body: "invalid range\n" gives 14. The caller adds Content-Range
  // where the answer has one.
  return {"Content-Length: " + std::to_string(body.size()),
          "Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options: nosniff"};
}

// The list is taken by value, so the caller's own stays whole. partial_answer applies this to what
// it received and the case builders to what they expect, so that a difference in this field alone
// cannot fail the list comparison; the `dated` flag has it checked separately.
std::vector<std::string> without_last_modified(std::vector<std::string> fields) {
  std::erase_if(fields, [](const std::string& line) { return line.starts_with("Last-Modified:"); });
  return fields;
}

// GoogleTest makes a new fixture object for each test and calls SetUp on it, so every test starts
// a service on front-end files written afresh. That is why a test may delete or add files without
// disturbing the others.
class static_files : public service_test {
 protected:
  // Release mode: standard output then carries access-log lines only.
  void SetUp() override {
    start_options options;
    options.mode = "release";
    // A fatal failure inside start_service only returns from that function. The macro makes SetUp
    // return as well, and GoogleTest then skips the test body, which would otherwise talk to a
    // service that did not start.
    ASSERT_NO_FATAL_FAILURE(
        start_service(fixture_sql(activities_schema), options, arrange_front_end));
  }

  // This relies on arrange_front_end having been given workdir() as its root.
  fs::path front_end_dir() const { return workdir() / "frontend"; }
};

// The fixture joins a started service with GetParam(). Each case type makes a different class of
// it, and the aliases below name these classes, so each table has its own test suite.
template <typename Case>
class static_files_with : public static_files, public ::testing::WithParamInterface<Case> {};

// ---------------------------------------------------------------------------
// Whole files

struct served_case {
  // The name becomes the last part of the test's name, so it must be unique within its table and
  // consist of letters, digits and underscores.
  const char* name;
  // The target goes into the request line as written, still percent-encoded and with its query.
  std::string target;
  std::string type;
  std::string text;  // the file as stored
};

// GoogleTest finds this function through the namespace of its argument, so it must stay beside the
// struct. Without it a failing test would be described by a dump of the object's bytes.
void PrintTo(const served_case& c, std::ostream* out) { *out << c.name; }

// The target is decoded, then reduced to a path inside the front end: "%61pp.js" becomes "app.js",
// and "../notes.txt" cannot go above the top, so it becomes "notes.txt" and yields "inside\n". The
// type comes from the extension, in either case of letters, and from the content where the
// extension says nothing. The long-words file has a control byte at offset 600, which would make
// it binary if more than the first 512 bytes were examined.
const served_case served_cases[] = {
    {"script", "/frontend/app.js", "text/javascript; charset=utf-8", script_text},
    {"directory_serves_index_html_raw", "/frontend/", "text/html; charset=utf-8", page_text},
    {"hidden_file", "/frontend/.keep", "text/plain; charset=utf-8", "kept\n"},
    {"json", "/frontend/digits.json", "application/json", digits_text},
    {"upper_case_extension", "/frontend/style.CSS", "text/css; charset=utf-8", "p { margin: 0 }\n"},
    {"sniffed_pdf", "/frontend/report", "application/pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"},
    {"sniffed_text", "/frontend/words", "text/plain; charset=utf-8", "plain words\n"},
    {"sniffed_binary", "/frontend/blob", "application/octet-stream", "\x01\x02\x03\x04"},
    {"larger_than_the_response_buffer", "/frontend/big.css", "text/css; charset=utf-8", big_text()},
    {"dot_dot_stays_inside", "/frontend/../notes.txt", "text/plain; charset=utf-8", "inside\n"},
    {"repeated_slash", "/frontend//app.js", "text/javascript; charset=utf-8", script_text},
    {"dot_segment", "/frontend/./app.js", "text/javascript; charset=utf-8", script_text},
    {"percent_encoded_name", "/frontend/%61pp.js", "text/javascript; charset=utf-8", script_text},
    {"name_beginning_with_dot_dot", "/frontend/..hidden.js", "text/javascript; charset=utf-8",
     script_text},
    {"encoded_blank", "/frontend/with%20space.js", "text/javascript; charset=utf-8", script_text},
    {"encoded_non_ascii", "/frontend/caf%C3%A9.js", "text/javascript; charset=utf-8", script_text},
    {"plus_sign_is_no_blank", "/frontend/a+b.js", "text/javascript; charset=utf-8", script_text},
    {"sniffed_html", "/frontend/page.tmpl", "text/html; charset=utf-8",
     "\n <!DOCTYPE html><p>tally</p>\n"},
    {"only_the_first_512_bytes_are_sniffed", "/frontend/long-words", "text/plain; charset=utf-8",
     long_words_text()},
    {"query_is_not_part_of_the_name", "/frontend/app.js?v=1", "text/javascript; charset=utf-8",
     script_text},
};

using served_file = static_files_with<served_case>;

// The expected length is computed from the stored text, so a case needs no number of its own. A
// cut or padded body fails both the length and the body comparison.
TEST_P(served_file, arrives_whole_as_stored_with_its_type) {
  const auto& c = GetParam();

  auto answer = exchange(request_bytes("GET", c.target));

  expect_answer(answer, "HTTP/1.1 200 OK", file_fields(c.type, c.text.size()), c.text);
}

INSTANTIATE_TEST_SUITE_P(files, served_file, ::testing::ValuesIn(served_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The case holds only a status line, because the expected header fields are those of the GET
// answer for the same target.
struct head_case {
  const char* name;
  std::string target;
  std::string status_line;
};

void PrintTo(const head_case& c, std::ostream* out) { *out << c.name; }

// The targets cover a file, a body beyond the buffer, and the 404 and 301 answers, whose bodies
// are empty and therefore take the Content-Length exception in the test.
const head_case head_cases[] = {
    {"script", "/frontend/app.js", "HTTP/1.1 200 OK"},
    {"larger_than_the_response_buffer", "/frontend/big.css", "HTTP/1.1 200 OK"},
    {"directory_index", "/frontend/", "HTTP/1.1 200 OK"},
    {"missing_file", "/frontend/missing.css", "HTTP/1.1 404 Not Found"},
    {"redirect", "/frontend/index.html", "HTTP/1.1 301 Moved Permanently"},
};

using head_request = static_files_with<head_case>;

// HEAD then GET on one connection: the GET answer parses only if HEAD sent
// no body bytes.
TEST_P(head_request, answers_the_head_of_get_without_a_body) {
  const auto& c = GetParam();
  // One client serves both exchanges; it is filled by connect, and the macro ends the test if that
  // fails, so it is not dereferenced while empty.
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto head = exchange(*client, request_bytes("HEAD", c.target));
  auto get = exchange(*client, request_bytes("GET", c.target));

  EXPECT_EQ(head.status_line, c.status_line) << head.raw;
  EXPECT_EQ(get.status_line, c.status_line) << get.raw;
  // The length of an empty body is not announced to HEAD.
  auto get_fields = get.field_lines_without("Date");
  // Only the exact line for zero is removed. For big.css "Content-Length: 102400" stays in the
  // list, so HEAD must announce the full size although it sends no body.
  std::erase(get_fields, "Content-Length: 0");
  EXPECT_EQ(head.field_lines_without("Date"), get_fields) << "HEAD:\n"
                                                          << head.raw << "GET:\n"
                                                          << get.raw;
  EXPECT_FALSE(get.chunked) << get.raw;
  // This comes after both answers, so it shows that neither of them, the 404 and 301 included,
  // ended the connection.
  EXPECT_EQ(client->await_state(), connection_state::open);
  // The target can stand for the logged path because none of these cases has a query or a
  // percent-encoded character.
  expect_log_line(head.status, "HEAD", c.target);
}

INSTANTIATE_TEST_SUITE_P(targets, head_request, ::testing::ValuesIn(head_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Extension lookup wins over sniffing: this file begins like a PDF.
TEST_F(static_files, text_extension_takes_the_host_type) {
  // If the table cannot be opened, the text stays empty, the search below finds nothing and the
  // test is skipped instead of failing.
  std::ifstream table("/etc/mime.types");
  std::stringstream text;
  text << table.rdbuf();
  // The type must begin a line, so a line commented out with "#" does not count. The match cannot
  // pass a line end, and txt must be a whole word: "text/plain asc txt" matches, "text/plain txtx"
  // does not.
  if (!std::regex_search(text.str(), std::regex(R"((^|\n)text/plain[ \t][^\n]*\btxt\b)"))) {
    GTEST_SKIP() << "/etc/mime.types does not map .txt";
  }
  // This must equal the manual.txt entry of front_end_files.
  const std::string stored = "%PDF-1.4 is only the first line of this manual\n";

  auto answer = exchange(request_bytes("GET", "/frontend/manual.txt"));

  // Were the content examined first, the type would be application/pdf, as it is for the file
  // named report, which begins in the same way.
  expect_answer(answer, "HTTP/1.1 200 OK", file_fields("text/plain; charset=utf-8", stored.size()),
                stored);
}

// A file whose modification time is zero has no Last-Modified, and no date
// can find it unmodified.
TEST_F(static_files, file_of_time_zero_has_no_last_modified) {
  // file_fields cannot be used here, since its list includes Last-Modified.
  const std::vector<std::string> fields = {"Accept-Ranges: bytes",
                                           "Content-Length: " + std::to_string(digits_text.size()),
                                           "Content-Type: application/json"};

  auto plain = exchange(request_bytes("GET", "/frontend/epoch.json"));
  // The date sent is decades later than time zero, so a plain comparison of the two would call the
  // file unmodified and answer 304. The full 200 answer shows that the zero time is left out of
  // the comparison.
  auto conditional = exchange(with_fields(request_bytes("GET", "/frontend/epoch.json"),
                                          "If-Modified-Since: " + last_modified + "\r\n"));

  expect_answer(plain, "HTTP/1.1 200 OK", fields, digits_text);
  expect_answer(conditional, "HTTP/1.1 200 OK", fields, digits_text);
}

// ---------------------------------------------------------------------------
// Redirects and names that lead nowhere

struct redirect_case {
  const char* name;
  std::string target;
  // The location is relative to the requested URL: "../app.js" seen from /frontend/app.js/ is
  // /frontend/app.js, and "./" seen from /frontend/index.html is /frontend/.
  std::string location;
};

void PrintTo(const redirect_case& c, std::ostream* out) { *out << c.name; }

// A trailing slash on a file is dealt with before the index.html rule: /frontend/index.html/ leads
// to ../index.html, and only a request for that leads on to "./". The query is carried over byte
// for byte, so "%20" is not decoded.
const redirect_case redirect_cases[] = {
    {"index_html_to_its_directory", "/frontend/index.html", "./"},
    {"index_html_keeps_the_query", "/frontend/index.html?x=1", "./?x=1"},
    {"file_loses_its_trailing_slash", "/frontend/app.js/", "../app.js"},
    {"file_with_slash_keeps_the_query", "/frontend/app.js/?v=2", "../app.js?v=2"},
    {"index_html_with_slash", "/frontend/index.html/", "../index.html"},
    {"query_stays_as_received", "/frontend/index.html?a=%20b&c", "./?a=%20b&c"},
};

using redirected_file = static_files_with<redirect_case>;

TEST_P(redirected_file, moves_permanently_to_a_relative_location) {
  const auto& c = GetParam();

  auto answer = exchange(request_bytes("GET", c.target));

  expect_answer(answer, "HTTP/1.1 301 Moved Permanently",
                {"Content-Length: 0", "Location: " + c.location}, "");
}

INSTANTIATE_TEST_SUITE_P(targets, redirected_file, ::testing::ValuesIn(redirect_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct missing_case {
  const char* name;
  std::string target;
  // The path is logged decoded but not reduced: "%2e%2e" appears as ".." and the dot-dot segments
  // remain.
  const char* logged_path;  // the decoded path of the access-log line; null: not checked
};

void PrintTo(const missing_case& c, std::ostream* out) { *out << c.name; }

// secret.txt lies one level above ./frontend.
const missing_case missing_cases[] = {
    {"missing_file", "/frontend/missing.css", "/frontend/missing.css"},
    {"dot_dot_cannot_climb", "/frontend/../secret.txt", "/frontend/../secret.txt"},
    {"encoded_dot_dot_cannot_climb", "/frontend/%2e%2e/secret.txt", "/frontend/../secret.txt"},
    {"encoded_slash_cannot_climb", "/frontend/..%2fsecret.txt", "/frontend/../secret.txt"},
    {"two_levels_cannot_climb", "/frontend/../../secret.txt", "/frontend/../../secret.txt"},
    {"name_with_nul", "/frontend/app.js%00", nullptr},
};

using missing_file = static_files_with<missing_case>;

// secret.txt does exist one level up, so for the climbing targets a 404 means that the lookup
// stayed inside the front end and found no such name there.
TEST_P(missing_file, answers_404_with_an_empty_body) {
  const auto& c = GetParam();

  auto answer = exchange(request_bytes("GET", c.target));

  expect_answer(answer, "HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "");
  if (c.logged_path) expect_log_line(404, "GET", c.logged_path);
}

INSTANTIATE_TEST_SUITE_P(targets, missing_file, ::testing::ValuesIn(missing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Files are opened afresh for every request: a file removed while the
// service runs is gone at once; a directory made meanwhile gets its slash
// redirect, its listing, which stays empty whatever it holds, and its own
// index.html.
TEST_F(static_files, files_added_and_removed_while_serving) {
  // fs::remove returns false when there was nothing to delete, so this also shows that the file
  // existed before the request.
  ASSERT_TRUE(fs::remove(front_end_dir() / "app.js"));
  expect_answer(exchange(request_bytes("GET", "/frontend/app.js")), "HTTP/1.1 404 Not Found",
                {"Content-Length: 0"}, "");

  const auto docs = front_end_dir() / "docs";
  ASSERT_TRUE(fs::create_directory(docs));
  ASSERT_TRUE(write_text_file(docs / "guide.json", digits_text).ok());
  // Creating guide.json changed the time of docs. Both get file_time again, because the expected
  // answers for the directory and for the file name that date.
  ASSERT_TRUE(set_tree_time(docs).ok());

  // Without the slash, relative links in the directory's page would resolve one level too high.
  // The location "docs/" seen from /frontend/docs leads to /frontend/docs/.
  expect_answer(exchange(request_bytes("GET", "/frontend/docs")), "HTTP/1.1 301 Moved Permanently",
                {"Content-Length: 0", "Location: docs/"}, "");
  expect_answer(exchange(request_bytes("GET", "/frontend/docs?x=1")),
                "HTTP/1.1 301 Moved Permanently", {"Content-Length: 0", "Location: docs/?x=1"}, "");
  // The listing is 13 bytes long and is sent with status 404, yet it is a body with its own type
  // and date, unlike the empty 404 of a missing file. guide.json is in the directory at this point
  // and must not appear.
  const std::string listing = "<pre>\n</pre>\n";
  expect_answer(exchange(request_bytes("GET", "/frontend/docs/")), "HTTP/1.1 404 Not Found",
                {"Content-Length: " + std::to_string(listing.size()),
                 "Content-Type: text/html; charset=utf-8", "Last-Modified: " + last_modified},
                listing);
  // The date condition is decided before the listing is produced, so the answer is 304 and not the
  // 404 of the unconditional request.
  auto unchanged = exchange(with_fields(request_bytes("GET", "/frontend/docs/"),
                                        "If-Modified-Since: " + last_modified + "\r\n"));
  // The listing's Last-Modified is set only when the listing is written.
  expect_answer(unchanged, "HTTP/1.1 304 Not Modified", {}, "");
  // A file that the listing leaves out is still served when it is asked for by name.
  expect_answer(exchange(request_bytes("GET", "/frontend/docs/guide.json")), "HTTP/1.1 200 OK",
                file_fields("application/json", digits_text.size()), digits_text);

  const std::string page = "<p>{{\"docs\"}}</p>\n";
  ASSERT_TRUE(write_text_file(docs / "index.html", page).ok());
  // The new index.html carries the present time until this call, while file_fields expects
  // last_modified.
  ASSERT_TRUE(set_tree_time(docs).ok());
  // The same target gave the listing a moment ago. Now that index.html exists, the directory is
  // answered with that page and status 200.
  expect_answer(exchange(request_bytes("GET", "/frontend/docs/")), "HTTP/1.1 200 OK",
                file_fields("text/html; charset=utf-8", page.size()), page);
  expect_answer(exchange(request_bytes("GET", "/frontend/docs/index.html")),
                "HTTP/1.1 301 Moved Permanently", {"Content-Length: 0", "Location: ./"}, "");
}

// File modes do not bind root, so as root the service runs unprivileged.
class unreadable_file : public service_test {
 protected:
  // This fixture derives from service_test directly because the service may need another user,
  // which static_files does not set.
  void SetUp() override {
    start_options options;
    options.mode = "release";
    if (::geteuid() == 0) options.user = unprivileged_user{};
    ASSERT_NO_FATAL_FAILURE(
        start_service(fixture_sql(activities_schema), options, arrange_front_end));
  }
};

TEST_F(unreadable_file, answers_404_with_an_empty_body) {
  const auto script = workdir() / "frontend" / "app.js";
  std::error_code error;
  // Clearing all the bits takes the right to read from the owner as well, so the test also works
  // when the service runs as the user who wrote the file. The service is already running, which is
  // enough because files are opened for every request.
  fs::permissions(script, fs::perms::none, error);
  ASSERT_FALSE(error) << error.message();
  // Some users can read the file whatever its mode says, and then a 404 cannot be expected. Root
  // is left out of this check because the service then runs as the unprivileged user, whose rights
  // this process cannot test with access.
  if (::geteuid() != 0 && ::access(script.c_str(), R_OK) == 0) {
    GTEST_SKIP() << "this user may read a file of mode 0000";
  }

  auto answer = exchange(request_bytes("GET", "/frontend/app.js"));

  expect_answer(answer, "HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "");
  expect_log_line(404, "GET", "/frontend/app.js");
}

// ---------------------------------------------------------------------------
// Conditional requests and ranges

struct partial_case {
  const char* name;
  std::string target;
  // These are complete lines, each ended by CRLF, and are inserted into the request as they stand.
  std::string fields;  // request header lines
  std::string status_line;
  std::vector<std::string> answer_fields;  // apart from Date and Last-Modified
  std::string body;
  bool dated;  // Last-Modified must be the file's; otherwise it is not checked
};

void PrintTo(const partial_case& c, std::ostream* out) { *out << c.name; }

// These are the cases where the condition holds or is ignored, so the whole file is sent.
// Last-Modified is taken off the expected list because the test checks it through `dated`.
partial_case whole_script(const char* name, std::string fields) {
  return {name,
          "/frontend/app.js",
          std::move(fields),
          "HTTP/1.1 200 OK",
          without_last_modified(file_fields("text/javascript; charset=utf-8", script_text.size())),
          script_text,
          true};
}

// A 304 is expected to carry no Content-Length and no type, so the field list is empty apart from
// the date that `dated` requires.
partial_case script_not_modified(const char* name, std::string fields) {
  return {name, "/frontend/app.js", std::move(fields), "HTTP/1.1 304 Not Modified", {}, "", true};
}

partial_case script_precondition_failed(const char* name, std::string fields) {
  return {name,
          "/frontend/app.js",
          std::move(fields),
          "HTTP/1.1 412 Precondition Failed",
          {"Content-Length: 0"},
          "",
          true};
}

// The part's length comes from the expected body and the total is written out in content_range:
// "bytes=7-" gives "bytes 7-9/10", the body "789" and the length 3.
partial_case digits_part(const char* name, std::string range, std::string content_range,
                         std::string body) {
  return {name,
          "/frontend/digits.json",
          "Range: " + range + "\r\n",
          "HTTP/1.1 206 Partial Content",
          {"Accept-Ranges: bytes", "Content-Length: " + std::to_string(body.size()),
           "Content-Range: " + content_range, "Content-Type: application/json"},
          body,
          true};
}

partial_case digits_unsatisfiable(const char* name, std::string range, std::string body,
                                  bool overlap_failure) {
  auto fields = error_fields(body);
  if (overlap_failure) fields.push_back("Content-Range: bytes */10");
  return {name,
          "/frontend/digits.json",
          "Range: " + range + "\r\n",
          "HTTP/1.1 416 Range Not Satisfiable",
          fields,
          body,
          false};
}

// The service sends no entity tag, so "v1" matches nothing: If-Match fails with 412, while
// If-None-Match lets the file through and also switches off the date condition beside it. For
// ranges of the ten digits, "-3" means the last three bytes, "5-100" is cut to 5-9, and "10-"
// begins just past the end and gives 416. The ranges "0-9,0-9" add up to 20 bytes, more than the
// file has, so the whole file is sent, as it is for a range on an empty file.
const partial_case partial_cases[] = {
    script_not_modified("if_modified_since_the_last_modified",
                        "If-Modified-Since: " + last_modified + "\r\n"),
    script_not_modified("if_modified_since_a_later_date",
                        "If-Modified-Since: " + second_after + "\r\n"),
    whole_script("if_modified_since_an_earlier_date",
                 "If-Modified-Since: " + second_before + "\r\n"),
    script_not_modified("if_none_match_any", "If-None-Match: *\r\n"),
    {"directory_index_not_modified",
     "/frontend/",
     "If-Modified-Since: " + last_modified + "\r\n",
     "HTTP/1.1 304 Not Modified",
     {},
     "",
     true},
    whole_script("if_modified_since_not_a_date", "If-Modified-Since: yesterday\r\n"),
    whole_script("if_none_match_overrides_if_modified_since",
                 "If-None-Match: \"v1\"\r\nIf-Modified-Since: " + last_modified + "\r\n"),
    script_precondition_failed("if_match_a_tag", "If-Match: \"v1\"\r\n"),
    script_precondition_failed("if_unmodified_since_an_earlier_date",
                               "If-Unmodified-Since: " + second_before + "\r\n"),
    whole_script("if_range_other_date_drops_the_range",
                 "Range: bytes=0-0\r\nIf-Range: " + second_before + "\r\n"),
    {"if_range_same_date_keeps_the_range",
     "/frontend/app.js",
     "Range: bytes=0-0\r\nIf-Range: " + last_modified + "\r\n",
     "HTTP/1.1 206 Partial Content",
     {"Accept-Ranges: bytes", "Content-Length: 1",
      "Content-Range: bytes 0-0/" + std::to_string(script_text.size()),
      "Content-Type: text/javascript; charset=utf-8"},
     "d",
     true},
    digits_part("first_byte", "bytes=0-0", "bytes 0-0/10", "0"),
    digits_part("open_ended", "bytes=7-", "bytes 7-9/10", "789"),
    digits_part("suffix", "bytes=-3", "bytes 7-9/10", "789"),
    digits_part("end_past_the_size", "bytes=5-100", "bytes 5-9/10", "56789"),
    digits_unsatisfiable("no_overlap", "bytes=20-30", "invalid range: failed to overlap\n", true),
    digits_unsatisfiable("starting_at_the_size", "bytes=10-", "invalid range: failed to overlap\n",
                         true),
    digits_unsatisfiable("malformed", "bytes=x", "invalid range\n", false),
    digits_unsatisfiable("start_after_end", "bytes=5-2", "invalid range\n", false),
    digits_unsatisfiable("other_unit", "items=0-0", "invalid range\n", false),
    {"range_beyond_the_response_buffer",
     "/frontend/big.css",
     "Range: bytes=1000-5999\r\n",
     "HTTP/1.1 206 Partial Content",
     {"Accept-Ranges: bytes", "Content-Length: 5000",
      "Content-Range: bytes 1000-5999/" + std::to_string(big_text().size()),
      "Content-Type: text/css; charset=utf-8"},
     big_text().substr(1000, 5000),
     true},
    {"ranges_larger_than_the_file", "/frontend/digits.json", "Range: bytes=0-9,0-9\r\n",
     "HTTP/1.1 200 OK", without_last_modified(file_fields("application/json", digits_text.size())),
     digits_text, true},
    {"range_on_an_empty_file", "/frontend/empty.json", "Range: bytes=0-0\r\n", "HTTP/1.1 200 OK",
     without_last_modified(file_fields("application/json", 0)), "", true},
};

using partial_answer = static_files_with<partial_case>;

TEST_P(partial_answer, follows_the_conditions_and_ranges) {
  const auto& c = GetParam();

  auto answer = exchange(with_fields(request_bytes("GET", c.target), c.fields));

  auto expected = c.answer_fields;
  // digits_unsatisfiable appends Content-Range after the other fields, so the expected lines have
  // to be put in order before the lists are compared element by element.
  std::sort(expected.begin(), expected.end());
  auto received = without_last_modified(answer.field_lines_without("Date"));
  if (!c.status_line.starts_with("HTTP/1.1 2")) {
    // Only a file that is sent must announce Accept-Ranges.
    std::erase(received, "Accept-Ranges: bytes");
  }
  EXPECT_EQ(answer.status_line, c.status_line) << answer.raw;
  EXPECT_EQ(received, expected) << answer.raw;
  EXPECT_EQ(answer.body, c.body) << answer.raw;
  EXPECT_FALSE(answer.chunked) << answer.raw;
  // Only the 416 cases leave the date unchecked. Comparing the complete list of values also
  // catches a field that was sent twice.
  if (c.dated) {
    EXPECT_EQ(answer.values("Last-Modified"), std::vector<std::string>{last_modified})
        << answer.raw;
  }
}

INSTANTIATE_TEST_SUITE_P(requests, partial_answer, ::testing::ValuesIn(partial_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct body_part {
  std::vector<std::string> fields;  // sorted "Name: value" lines
  std::string data;
};

// The parts of a multipart body with `boundary`, or what is wrong with it.
result<std::vector<body_part>> parts_of(std::string_view body, const std::string& boundary) {
  // The line break before a boundary belongs to the delimiter, not to the data of the part before
  // it. The first delimiter has no such break because the body begins with it, and the last one is
  // marked by two more hyphens.
  const std::string first = "--" + boundary + "\r\n";
  const std::string between = "\r\n--" + boundary + "\r\n";
  const std::string last = "\r\n--" + boundary + "--\r\n";
  if (!body.starts_with(first) || !body.ends_with(last)) {
    return failure{"not framed by the boundary"};
  }
  // Once the opening and closing delimiters are off, the parts are separated by `between` alone,
  // so the loop can treat them all alike.
  body = body.substr(first.size(), body.size() - first.size() - last.size());
  std::vector<body_part> parts;
  for (;;) {
    // For the last part nothing is found, `end` is npos and substr takes all that remains.
    auto end = body.find(between);
    auto part = body.substr(0, end);
    auto head_end = part.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return failure{"a part without a head"};
    // The head ends at the blank line, whose four bytes are skipped. The data is copied, so the
    // parts do not depend on the answer's buffer.
    body_part parsed{{}, std::string(part.substr(head_end + 4))};
    for (auto& line : lines_of(part.substr(0, head_end))) {
      if (line.ends_with('\r')) line.pop_back();
      parsed.fields.push_back(line);
    }
    // Sorting lets the caller compare the fields without depending on the order in which the
    // service wrote them.
    std::sort(parsed.fields.begin(), parsed.fields.end());
    parts.push_back(std::move(parsed));
    // This return must come before the prefix is removed, because adding to npos would wrap around
    // to a small number.
    if (end == std::string_view::npos) return parts;
    body.remove_prefix(end + between.size());
  }
}

struct multipart_case {
  const char* name;
  std::string target;
  std::string range;
  // This is the type of the file, expected on each part; the answer as a whole has a multipart
  // type.
  std::string type;
  std::vector<std::pair<std::string, std::string>> parts;  // Content-Range, data
};

void PrintTo(const multipart_case& c, std::ostream* out) { *out << c.name; }

// The first case asks for 4 of 10 bytes, the second for 6000 of 102400, so neither is turned into
// a whole-file answer. Offset 5000 is 312 lines of 16 bytes plus 8, so the second part begins in
// the middle of a line and a start that is off by a few bytes shows in the data.
const multipart_case multipart_cases[] = {
    {"two_small_parts",
     "/frontend/digits.json",
     "bytes=0-1,4-5",
     "application/json",
     {{"bytes 0-1/10", "01"}, {"bytes 4-5/10", "45"}}},
    {"beyond_the_response_buffer",
     "/frontend/big.css",
     "bytes=0-2999,5000-7999",
     "text/css; charset=utf-8",
     {{"bytes 0-2999/" + std::to_string(big_text().size()), big_text().substr(0, 3000)},
      {"bytes 5000-7999/" + std::to_string(big_text().size()), big_text().substr(5000, 3000)}}},
};

using multipart_answer = static_files_with<multipart_case>;

TEST_P(multipart_answer, several_ranges_arrive_as_byteranges_with_a_length) {
  const auto& c = GetParam();

  auto answer = exchange(with_fields(request_bytes("GET", c.target), "Range: " + c.range + "\r\n"));

  EXPECT_EQ(answer.status_line, "HTTP/1.1 206 Partial Content") << answer.raw;
  EXPECT_FALSE(answer.chunked);
  // The length depends on the boundary and the part heads, which the service chooses, so it is
  // compared with the body that arrived and not with a fixed number.
  EXPECT_EQ(answer.values("Content-Length"),
            std::vector<std::string>{std::to_string(answer.body.size())});
  EXPECT_EQ(answer.values("Accept-Ranges"), std::vector<std::string>{"bytes"});
  EXPECT_EQ(answer.values("Last-Modified"), std::vector<std::string>{last_modified});
  auto types = answer.values("Content-Type");
  ASSERT_EQ(types.size(), 1u) << answer.raw;
  // The group captures the boundary, without which the body cannot be split. The pattern does not
  // allow a quoted boundary or another parameter after it.
  static const std::regex multipart_type(
      R"(multipart/byteranges; boundary=([0-9A-Za-z'()+_,\-./:=?]+))");
  std::smatch boundary;
  ASSERT_TRUE(std::regex_match(types[0], boundary, multipart_type)) << types[0];
  auto parts = parts_of(answer.body, boundary[1].str());
  ASSERT_TRUE(parts.ok()) << parts.error() << ":\n" << answer.body;
  // The counts must agree before the loop, which uses the index of the expected parts on the
  // received ones.
  ASSERT_EQ(parts->size(), c.parts.size()) << answer.body;
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    // These two lines are in sorted order, as parts_of returns them. The comparison is exact, so a
    // further field in a part's head would fail it.
    const std::vector<std::string> fields = {"Content-Range: " + c.parts[i].first,
                                             "Content-Type: " + c.type};
    EXPECT_EQ(parts.value()[i].fields, fields) << "part " << i;
    EXPECT_EQ(parts.value()[i].data, c.parts[i].second) << "part " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(ranges, multipart_answer, ::testing::ValuesIn(multipart_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
