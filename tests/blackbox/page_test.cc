// The page: start-up parses every entry of ./frontend as a page template and
// stops when one cannot be read or parsed; GET / renders "index.html"; debug
// mode re-reads the files for every page, release and test mode keep the set
// parsed at start-up.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;

const std::string html_type = "Content-Type: text/html; charset=utf-8";

// Fields of a page sent whole, so with a length and not in chunks. The length is counted from the
// expected body: "<p>first</p>\n" gives "Content-Length: 13", an empty page "Content-Length: 0".
std::vector<std::string> html_fields(std::string_view body) {
  return {"Content-Length: " + std::to_string(body.size()), html_type};
}

// The returned function owns the entries, which are moved into it. The case tables are filled
// before main runs and their arrangements are called much later, inside the tests, when the vector
// passed in here is long gone.
workdir_arrangement front_end(std::vector<front_end_entry> entries) {
  return [entries = std::move(entries)](const fs::path& root) {
    return write_front_end(root, entries);
  };
}

// ---------------------------------------------------------------------------
// Start-up

struct start_up_failure_case {
  const char* name;
  workdir_arrangement arrange;
  // It is searched for with a newline appended, so it may start anywhere in a line but has to
  // reach that line's end.
  std::string message;  // regular expression for the failure's line on standard error
};

// GoogleTest finds this overload by the argument's type and prints the case's name when a test
// fails, rather than the raw bytes of the struct.
void PrintTo(const start_up_failure_case& c, std::ostream* out) { *out << c.name; }

// Has to stay above the tables that copy it: objects at namespace scope in one source file are
// initialised in the order of their definitions, so a table placed earlier would copy a string not
// yet constructed.
const std::string no_match_message = R"(template: pattern matches no files: `frontend/\*`)";

const start_up_failure_case start_up_failure_cases[] = {
    {"empty_subdirectory", front_end({{"index.html", "<p>x</p>"}, {"assets/"}}),
     R"(frontend/assets\b.*is a directory)"},
    {"unclosed_action", front_end({{"index.html", "<p>\n{{\n</p>\n"}}),
     R"(template: index\.html:2: \S.*)"},
    {"unknown_action_in_a_static_file",
     front_end({{"app.js", "let a = 1;\nlet b = 2;\n{{if}}\n"}, {"index.html", "<p>x</p>"}}),
     R"(template: app\.js:3: \S.*)"},
    {"hidden_file_is_parsed_too", front_end({{".keep", "{{"}, {"index.html", "<p>x</p>"}}),
     R"(template: \.keep:1: \S.*)"},
    {"dangling_symbolic_link",
     [](const fs::path& root) {
       std::error_code error;
       // A relative link target is resolved from the link's own directory, so this points at
       // frontend/gone.js, which no step creates. Making a link does not need its target to exist.
       fs::create_symlink("gone.js", root / "frontend/link.js", error);
       // Both returns name the type status because the lambda's return type is deduced: a bare
       // failure here and a status below would not compile.
       if (error) return status(failure{error.message()});
       return status();
     },
     R"(frontend/link\.js\b.*no such file or directory)"},
    {"empty_directory", front_end({}), no_match_message},
    {"missing_directory",
     [](const fs::path& root) {
       std::error_code error;
       fs::remove_all(root / "frontend", error);
       if (error) return status(failure{error.message()});
       return status();
     },
     no_match_message},
    {"regular_file_in_place_of_the_directory",
     [](const fs::path& root) {
       std::error_code error;
       // The directory has to go first, since a regular file cannot be written under a name that a
       // directory still holds.
       fs::remove_all(root / "frontend", error);
       if (error) return status(failure{error.message()});
       return write_text_file(root / "frontend", "<p>x</p>");
     },
     no_match_message},
};

// Each case is paired with each run mode, which makes 8 x 3 = 24 tests. The fixture is a plain
// GoogleTest one and not service_test, because the process under test is expected to exit by
// itself.
class start_up_failure
    : public ::testing::TestWithParam<std::tuple<start_up_failure_case, const char*>> {};

// In every run mode: exit status 2 before listening, the failure on standard
// error, and no template listing.
TEST_P(start_up_failure, stops_before_listening_with_status_2) {
  const auto& [c, mode] = GetParam();
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  auto prepared = prepare_workdir(dir->path(), fixture_sql(activities_schema));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  // Runs after prepare_workdir because the arrangements alter a working directory that is already
  // laid out; some of them begin by removing its frontend directory.
  auto arranged = c.arrange(dir->path());
  ASSERT_TRUE(arranged.ok()) << arranged.error();

  auto run = run_to_exit(dir->path(), std::string(mode));

  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 2) << run->ending << "; standard error:\n" << run->stderr_text;
  // In this regular expression syntax a dot does not match a newline, so the appended "\n" ties
  // the match to the end of one line. A pattern ending in \S.* thus demands some text after the
  // position, while no_match_message allows nothing after its closing backtick.
  EXPECT_TRUE(std::regex_search(run->stderr_text, std::regex(c.message + "\n")))
      << "expected /" << c.message << "/ on standard error:\n"
      << run->stderr_text;
  // This matters most in debug mode, where a successful start prints the listing: its absence
  // shows that the failure came before the set of templates was announced.
  EXPECT_EQ(run->stdout_text.find("Loaded HTML Templates"), std::string::npos) << run->stdout_text;
  EXPECT_EQ(run->stdout_text.find("Listening and serving"), std::string::npos) << run->stdout_text;
}

INSTANTIATE_TEST_SUITE_P(front_ends, start_up_failure,
                         ::testing::Combine(::testing::ValuesIn(start_up_failure_cases),
                                            ::testing::Values("debug", "release", "test")),
                         [](const auto& info) {
                           // The mode is part of the name because test names within a suite have
                           // to be unique and each case occurs three times, as in
                           // empty_directory_debug and empty_directory_release.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param);
                         });

// The template listing on standard output: the names after the line
// "Loaded HTML Templates (<count>): ", sorted, or a failure saying what is
// wrong with it.
result<std::vector<std::string>> listed_templates(std::string_view out) {
  static const std::regex heading(R"(\[TALLY-debug\] Loaded HTML Templates \((\d+)\): )");
  auto lines = lines_of(out);
  std::smatch count;
  // The match results keep iterators into the matched string, not a copy of it. The line is
  // therefore taken by reference, and `lines` has to stay alive and unchanged until count[1] has
  // been read below.
  auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return std::regex_match(line, count, heading);
  });
  if (at == lines.end()) return failure{"no template listing"};
  const auto names_count = std::stoul(count[1].str());
  std::vector<std::string> names;
  // The prefix is three characters long, a tab, a dash and a space. The root template has an empty
  // name, so its line is the bare prefix and yields "", which keeps it distinct from the empty
  // line that ends the listing.
  for (++at; at != lines.end() && at->starts_with("\t- "); ++at) names.push_back(at->substr(3));
  // For a heading that says (3), exactly three prefixed lines have to follow. Comparing the two
  // also catches a listing broken off by a line of another form.
  if (names.size() != names_count) return failure{"the count differs from the lines"};
  if (at == lines.end() || !at->empty()) return failure{"no empty line after the names"};
  // The order in which the service prints the names is left open; the expected lists are written
  // in this sorted order, with "" first and ".keep" ahead of names that begin with a letter.
  std::sort(names.begin(), names.end());
  return names;
}

struct listing_case {
  const char* name;
  const char* mode;
  std::vector<front_end_entry> entries;
  // Nothing is not the same as an empty list: it demands that the heading itself be absent from
  // standard output.
  std::optional<std::vector<std::string>> listed;  // sorted; nothing: no listing
};

void PrintTo(const listing_case& c, std::ostream* out) { *out << c.name; }

const std::vector<front_end_entry> page_and_script = {{"app.js", "console.log('tally');\n"},
                                                      {"index.html", "<p>tally</p>\n"}};

// The names are those of templates, not just of files. In the second case three files give five
// names: the root "", one for each file, and "footer", which is defined inside partials.html.
const listing_case listing_cases[] = {
    {"debug_lists_the_root_and_each_file", "debug", page_and_script,
     std::vector<std::string>{"", "app.js", "index.html"}},
    {"debug_lists_hidden_files_and_definitions",
     "debug",
     {{".keep", ""},
      {"index.html", "<p>{{template \"footer\"}}</p>\n"},
      {"partials.html", "{{define \"footer\"}}tally{{end}}\n"}},
     std::vector<std::string>{"", ".keep", "footer", "index.html", "partials.html"}},
    {"release_lists_nothing", "release", page_and_script, std::nullopt},
    {"test_lists_nothing", "test", page_and_script, std::nullopt},
};

// The parameter comes in through WithParamInterface because service_test is already a GoogleTest
// fixture; TestWithParam would add a second ::testing::Test base.
class template_listing : public service_test, public ::testing::WithParamInterface<listing_case> {};

TEST_P(template_listing, names_every_template_in_debug_mode_only) {
  const auto& c = GetParam();
  start_options options;
  options.mode = c.mode;
  // A fatal assertion inside a helper returns from that helper alone. The wrapper ends the test as
  // well, so nothing below runs against a service that did not start.
  ASSERT_NO_FATAL_FAILURE(
      start_service(fixture_sql(activities_schema), options, front_end(c.entries)));

  auto out = running_service().stdout_text();
  if (!c.listed) {
    EXPECT_EQ(out.find("Loaded HTML Templates"), std::string::npos) << out;
    return;
  }
  auto listed = listed_templates(out);
  ASSERT_TRUE(listed.ok()) << listed.error() << "; standard output:\n" << out;
  EXPECT_EQ(listed.value(), *c.listed) << out;
}

INSTANTIATE_TEST_SUITE_P(front_ends, template_listing, ::testing::ValuesIn(listing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// GET /

struct render_case {
  const char* name;
  std::vector<front_end_entry> entries;
  std::string body;
  // Nothing here means that the access-log line has to be the whole of the output.
  std::optional<std::string> error;  // regular expression for the one "Error #01: " line
};

void PrintTo(const render_case& c, std::ostream* out) { *out << c.name; }

const render_case render_cases[] = {
    {"definitions_comments_trim_markers_and_escaping",
     {{"index.html",
       "<!doctype html>\n"
       "{{/* a comment\nover two lines */}}<p>\n"
       "  {{- template \"greeting\" -}}\n"
       "</p>\n"
       "<p title=\"{{\"a \\\"quoted\\\" <title>\"}}\">{{\"<i>it's</i>\"}}</p>\n"
       "<script>var s = {{\"</script>\"}};</script>\n"},
      // Sorts after index.html: the call is resolved when the page runs.
      {"partials.html", "{{define \"greeting\"}}<b>{{\"Tom & Jerry\"}}</b>{{end}}\n"}},
     "<!doctype html>\n"
     "<p><b>Tom &amp; Jerry</b></p>\n"
     "<p title=\"a &#34;quoted&#34; &lt;title&gt;\">&lt;i&gt;it&#39;s&lt;/i&gt;</p>\n"
     "<script>var s = \"\\u003c/script\\u003e\";</script>\n",
     std::nullopt},
    {"index_defined_inside_another_file",
     {{"layout.html", "{{define \"index.html\"}}<p>defined</p>{{end}}"}},
     "<p>defined</p>",
     std::nullopt},
    {"no_index_template",
     {{"app.js", "console.log('tally');\n"}, {"style.css", "p { margin: 0 }\n"}},
     "",
     R"(Error #01: .*"index\.html".* undefined.*)"},
    {"execution_failure_keeps_what_was_written",
     {{"index.html",
       "{{define \"loop\"}}{{template \"loop\"}}{{end}}<p>before</p>{{template "
       "\"loop\"}}<p>after</p>"}},
     "<p>before</p>",
     R"(Error #01: .+)"},
};

class page_render : public service_test, public ::testing::WithParamInterface<render_case> {};

// The status stays 200 and the Content-Type stays when the template fails;
// the failure is listed under the access-log line.
TEST_P(page_render, answers_200_with_the_rendered_page) {
  const auto& c = GetParam();
  start_options options;
  options.mode = "release";
  ASSERT_NO_FATAL_FAILURE(
      start_service(fixture_sql(activities_schema), options, front_end(c.entries)));

  auto answer = exchange(request_bytes("GET", "/"));

  expect_answer(answer, "HTTP/1.1 200 OK", html_fields(c.body), c.body);
  expect_log_line(200, "GET", "/");
  // Release mode prints no template listing, so the output can be counted exactly: one line for a
  // page that rendered, two when the template failed. In debug mode the listing would come ahead
  // of the access-log line.
  auto lines = lines_of(running_service().stdout_text());
  ASSERT_FALSE(lines.empty());
  auto logged = access_log_line(200, "GET", "/");
  ASSERT_TRUE(std::regex_match(lines.front(), logged)) << lines.front();
  if (!c.error) {
    EXPECT_EQ(lines.size(), 1u) << running_service().stdout_text();
    return;
  }
  ASSERT_EQ(lines.size(), 2u) << running_service().stdout_text();
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(*c.error))) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(front_ends, page_render, ::testing::ValuesIn(render_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class page_route : public service_test {};

TEST_F(page_route, head_of_the_page_is_not_a_route) {
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), "release"));

  auto answer = exchange(request_bytes("HEAD", "/"));

  // An answer to HEAD has no body, yet its Content-Length may state the size of the one left out,
  // so a length of 18 goes with an empty text here.
  expect_answer(answer, "HTTP/1.1 404 Not Found",
                {"Content-Length: 18", "Content-Type: text/plain"}, "");
  expect_log_line(404, "HEAD", "/");
}

// The page is written as it is executed: one that outgrows the response
// buffer is sent with chunked coding.
TEST_F(page_route, long_page_is_sent_chunked) {
  std::string text;
  std::string page;
  // The loop measures the rendered text and not the template source, since it is the output that
  // has to outgrow the buffer. Each round adds 26 bytes to `page`, so it stops after 116 rounds at
  // 3016 bytes.
  while (page.size() < 3000) {
    text += "<p>{{\"a line of the page\"}}</p>\n";
    page += "<p>a line of the page</p>\n";
  }
  start_options options;
  options.mode = "release";
  ASSERT_NO_FATAL_FAILURE(
      start_service(fixture_sql(activities_schema), options, front_end({{"index.html", text}})));

  auto answer = exchange(request_bytes("GET", "/"));

  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << answer.raw;
  // The chunked coding stands in place of Content-Length, which could not be known when the head
  // was sent. Date is left out because its value changes from run to run.
  EXPECT_EQ(answer.field_lines_without("Date"),
            (std::vector<std::string>{html_type, "Transfer-Encoding: chunked"}));
  EXPECT_EQ(answer.body, page);
}

// A template that fails after the head and part of the page went out: the
// page ends where the failure struck, the chunked body is closed, and the
// connection serves on.
TEST_F(page_route, execution_failure_after_the_head_went_out) {
  const std::string before(3000, 'x');
  start_options options;
  options.mode = "release";
  ASSERT_NO_FATAL_FAILURE(
      start_service(fixture_sql(activities_schema), options,
                    front_end({{"index.html", "{{define \"loop\"}}{{template \"loop\"}}{{end}}" +
                                                  before + "{{template \"loop\"}}after"}})));
  // An optional filled by the helper, because fatal assertions can be used only in functions that
  // return void, so connect cannot hand the client back. The one connection is kept for both
  // requests of this test.
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto answer = exchange(*client, request_bytes("GET", "/"));

  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << answer.raw;
  EXPECT_EQ(answer.field_lines_without("Date"),
            (std::vector<std::string>{html_type, "Transfer-Encoding: chunked"}));
  // Equality shows two things: the 3000 bytes written before the failure arrived, and neither the
  // text "after" nor an error message was added to them.
  EXPECT_EQ(answer.body, before);
  expect_log_line(200, "GET", "/");
  auto lines = lines_of(running_service().stdout_text());
  ASSERT_EQ(lines.size(), 2u) << running_service().stdout_text();
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("Error #01: .+"))) << lines[1];
  // Sent over the same connection on purpose: had the chunked body been left unfinished, this
  // answer could not be told apart from the rest of the page. A new connection would not show
  // that.
  EXPECT_EQ(exchange(*client, request_bytes("GET", "/getTasks")).status_line, "HTTP/1.1 200 OK");
}

class concurrent_pages : public service_test, public ::testing::WithParamInterface<const char*> {};

// Many renders at once, of the one set parsed at start-up or of a set
// re-read for each, all come out whole.
TEST_P(concurrent_pages, all_render_alike) {
  start_options options;
  options.mode = GetParam();
  ASSERT_NO_FATAL_FAILURE(
      start_service(fixture_sql(activities_schema), options,
                    front_end({{"index.html", "<ul>{{template \"items\"}}</ul>\n"},
                               {"items.html",
                                "{{define \"items\"}}<li>{{\"a & b\"}}</li><li>{{\"<c>\"}}</li>"
                                "{{end}}"}})));
  const std::string page = "<ul><li>a &amp; b</li><li>&lt;c&gt;</li></ul>\n";
  constexpr int clients = 8;
  constexpr int requests_each = 25;

  // Sized before the threads start, one element per client. Each thread appends to its own element
  // and the outer vector is not resized meanwhile, so no lock is needed.
  std::vector<std::vector<std::string>> answers(clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    // The index is captured by value because the loop goes on changing `i` while the thread runs;
    // `answers` can be captured by reference because the threads are joined before it is used or
    // destroyed.
    threads.emplace_back([&answers, i] {
      auto client = http_client::connect();
      for (int n = 0; n < requests_each; ++n) {
        // Failures are stored as text rather than asserted, since a fatal assertion here would
        // leave only this lambda. A client that cannot connect records its error 25 times, and
        // each copy then fails the comparison in the main thread.
        auto answer = client.ok() ? client->exchange(request_bytes("GET", "/"))
                                  : result<response>(failure{client.error()});
        answers[i].push_back(answer.ok() ? answer->status_line + "\n" + answer->body
                                         : answer.error());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // By now the threads have been joined, so reading is free of races. There are 8 x 25 = 200
  // entries, one for each request, whether it succeeded or not.
  for (const auto& of_one_client : answers) {
    for (const auto& answer : of_one_client) EXPECT_EQ(answer, "HTTP/1.1 200 OK\n" + page);
  }
}

INSTANTIATE_TEST_SUITE_P(modes, concurrent_pages, ::testing::Values("debug", "release"),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------
// Front-end files changed while the service runs

struct edit_case {
  const char* mode;
  std::string page_after_edit;
};

void PrintTo(const edit_case& c, std::ostream* out) { *out << c.mode; }

class edited_page : public service_test, public ::testing::WithParamInterface<edit_case> {
 protected:
  // The first page is requested before any edit, so each test begins from a page known to have
  // been served. A fatal failure in SetUp makes GoogleTest skip the test's body.
  void SetUp() override {
    start_options options;
    options.mode = GetParam().mode;
    ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), options,
                                          front_end({{"app.js", "console.log('tally');\n"},
                                                     {"index.html", std::string(first_text)}})));
    expect_answer(exchange(request_bytes("GET", "/")), "HTTP/1.1 200 OK", html_fields(first_page),
                  first_page);
  }

  fs::path index_file() const { return workdir() / "frontend" / "index.html"; }

  // The template source and the page it renders to are kept apart because the static route is
  // compared with source text and GET / with rendered text.
  static constexpr std::string_view first_text = "<p>{{\"first\"}}</p>\n";
  static constexpr std::string_view first_page = "<p>first</p>\n";
};

// The static route reads the file afresh in every mode; the page follows
// only in debug mode.
TEST_P(edited_page, shows_the_new_text_on_the_page_in_debug_mode_only) {
  const std::string second_text = "<p>{{\"second\"}}</p>\n";
  ASSERT_TRUE(write_text_file(index_file(), second_text).ok());

  const auto& expected = GetParam().page_after_edit;
  expect_answer(exchange(request_bytes("GET", "/")), "HTTP/1.1 200 OK", html_fields(expected),
                expected);
  auto raw = exchange(request_bytes("GET", "/frontend/"));
  EXPECT_EQ(raw.status_line, "HTTP/1.1 200 OK") << raw.raw;
  EXPECT_EQ(raw.values("Content-Type"), std::vector<std::string>{"text/html; charset=utf-8"});
  // The braces come back as they were written: this route sends the file's bytes and does not run
  // them as a template.
  EXPECT_EQ(raw.body, second_text);
}

INSTANTIATE_TEST_SUITE_P(modes, edited_page,
                         ::testing::Values(edit_case{"debug", "<p>second</p>\n"},
                                           edit_case{"release", "<p>first</p>\n"},
                                           edit_case{"test", "<p>first</p>\n"}),
                         [](const auto& info) { return std::string(info.param.mode); });

// Removing index.html: the fixed set still holds the page, the re-read one no
// longer does; the static route answers the directory's empty listing.
TEST_P(edited_page, removed_page_still_renders_outside_debug_mode) {
  // fs::remove returns false when there was nothing to remove, so this also confirms that the file
  // was there. app.js stays behind, and so the set re-read in debug mode still loads and merely
  // lacks the page: an empty 200 with an error line, not the 500 that an emptied directory gives.
  ASSERT_TRUE(fs::remove(index_file()));

  auto page = exchange(request_bytes("GET", "/"));
  auto listing = exchange(request_bytes("GET", "/frontend/"));

  // The mode is a const char*, so it is compared through a string_view; == between two pointers
  // would compare addresses and not text.
  const bool debug = GetParam().mode == std::string_view("debug");
  const std::string_view page_body = debug ? "" : first_page;
  expect_answer(page, "HTTP/1.1 200 OK", html_fields(page_body), page_body);
  EXPECT_EQ(listing.status_line, "HTTP/1.1 404 Not Found") << listing.raw;
  EXPECT_EQ(listing.values("Content-Type"), std::vector<std::string>{"text/html; charset=utf-8"})
      << listing.raw;
  // No names appear between the tags although app.js is still in the directory.
  EXPECT_EQ(listing.body, "<pre>\n</pre>\n");
  expect_log_line(404, "GET", "/frontend/");
  auto out = running_service().stdout_text();
  // Comparing with `debug` checks both directions: the error line has to be there in debug mode
  // and must be absent in the other modes.
  EXPECT_EQ(has_line(out, std::regex(R"(Error #01: .*"index\.html".* undefined.*)")), debug) << out;
}

struct breakage_case {
  const char* name;
  workdir_arrangement break_front_end;
  workdir_arrangement mend_front_end;
  std::string failure;            // regular expression for the failure's line in the record
  // File modes do not stop root from reading, so a case that depends on them would not fail for a
  // service run as root.
  bool needs_file_modes = false;  // as root the service then runs unprivileged
};

void PrintTo(const breakage_case& c, std::ostream* out) { *out << c.name; }

// Serves files and directories alike. remove_all does not treat a path that is already gone as an
// error, so that counts as success here too.
status remove_path(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return failure{"cannot remove " + path.string() + ": " + error.message()};
  return {};
}

// With no option given, permissions() replaces the whole mode rather than adding to it, so
// perms::none leaves 0000 and perms(0644) sets exactly that.
status set_mode(const fs::path& path, fs::perms mode) {
  std::error_code error;
  fs::permissions(path, mode, error);
  if (error) return failure{"cannot change the mode of " + path.string() + ": " + error.message()};
  return {};
}

// Each mend has to lead back to the page "<p>first</p>\n", because the test ends by asking for it:
// either the damage beside an untouched index.html is removed, or index.html itself gets back its
// text or its mode.
const breakage_case breakage_cases[] = {
    {"unparsable_file",
     [](const fs::path& root) { return write_text_file(root / "frontend/broken.html", "{{"); },
     [](const fs::path& root) { return remove_path(root / "frontend/broken.html"); },
     R"(template: broken\.html:1: \S.*)"},
    {"subdirectory",
     [](const fs::path& root) {
       std::error_code error;
       fs::create_directory(root / "frontend/assets", error);
       if (error) return status(failure{error.message()});
       return status();
     },
     [](const fs::path& root) { return remove_path(root / "frontend/assets"); },
     R"(.*frontend/assets\b.*is a directory.*)"},
    {"emptied_directory", [](const fs::path& root) { return write_front_end(root, {}); },
     [](const fs::path& root) {
       return write_front_end(root, {{"index.html", "<p>{{\"first\"}}</p>\n"}});
     },
     no_match_message},
    {"unreadable_file",
     [](const fs::path& root) { return set_mode(root / "frontend/index.html", fs::perms::none); },
     [](const fs::path& root) { return set_mode(root / "frontend/index.html", fs::perms(0644)); },
     R"(.*frontend/index\.html\b.*permission denied.*)", true},
};

class broken_page : public service_test, public ::testing::WithParamInterface<breakage_case> {};

// In debug mode a front end that no longer loads fails each GET / with an
// empty 500 and a recovery record, until it is mended.
TEST_P(broken_page, answers_500_until_mended_in_debug_mode) {
  const auto& c = GetParam();
  start_options options;
  options.mode = "debug";
  if (c.needs_file_modes && ::geteuid() == 0) options.user = unprivileged_user{};
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(activities_schema), options,
                                        front_end({{"index.html", "<p>{{\"first\"}}</p>\n"}})));
  // The damage is done after the start, since a front end broken beforehand would end the process
  // with status 2 before it could answer anything.
  ASSERT_TRUE(c.break_front_end(workdir()).ok());
  const auto index_file = (workdir() / "frontend/index.html").string();
  // A user other than root may still hold the right to pass over file modes. access() asks the
  // system directly, and it has to be asked after the mode was changed, or it would succeed for
  // everyone.
  if (c.needs_file_modes && ::geteuid() != 0 && ::access(index_file.c_str(), R_OK) == 0) {
    GTEST_SKIP() << "this user may read a file of mode 0000";
  }

  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));

  auto broken = exchange(*client, request_bytes("GET", "/"));

  expect_answer(broken, "HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"}, "");
  expect_log_line(500, "GET", "/");
  auto err = running_service().stderr_text();
  // Digits are matched by shape only, as the time of the record is not known in advance. The
  // failure's own line is looked for separately below, so its place within the record is not
  // fixed.
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(\[Recovery\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} panic recovered:\n)")))
      << err;
  EXPECT_TRUE(has_line(err, std::regex(c.failure))) << "expected /" << c.failure << "/ in\n" << err;

  ASSERT_TRUE(c.mend_front_end(workdir()).ok());
  // The same client is used again, which shows that the connection outlived the failed request,
  // and the service was not restarted: re-reading the files for this request is enough to recover.
  expect_answer(exchange(*client, request_bytes("GET", "/")), "HTTP/1.1 200 OK",
                html_fields("<p>first</p>\n"), "<p>first</p>\n");
}

INSTANTIATE_TEST_SUITE_P(front_ends, broken_page, ::testing::ValuesIn(breakage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
