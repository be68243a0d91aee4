/*
 * Checks the template language, the set that holds parsed templates, and the loading of template
 * files from a directory. For the language, a table of cases goes through one helper that parses
 * the sources in order into a new set, executes one template and returns the output with the first
 * error, so a case can expect partial output and a failure together. Parsing and executing both
 * return an optional text, where no value means success. The loading tests write real files into a
 * fresh directory, since the names, order and kind of its entries decide the result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/template_load.h"
#include "frame/template_set.h"

namespace frame {
namespace {

namespace fs = std::filesystem;

struct source {
  std::string name;
  std::string text;
};

// What parsing the sources in order and then executing one template gave: the
// first error (parse or execution) and the output written until then.
struct outcome {
  std::string output;
  std::string error;
  bool operator==(const outcome&) const = default;
};

// gtest finds this through the type's namespace and uses it to print a failed comparison.
// PrintToString quotes and escapes, so line breaks and control characters stay visible.
std::ostream& operator<<(std::ostream& os, const outcome& o) {
  return os << "output " << testing::PrintToString(o.output) << ", error "
            << testing::PrintToString(o.error);
}

outcome run(const std::vector<source>& sources, const std::string& name) {
  template_set set;
  for (const source& s : sources) {
    // The first source that fails ends the run: later ones are not parsed and nothing is executed,
    // so the output is empty.
    if (std::optional<std::string> error = set.parse(s.name, s.text)) return {"", *error};
  }
  outcome result;
  // execute() writes straight into the result, so what came out before a failure is kept beside
  // the error.
  if (std::optional<std::string> error = set.execute(name, result.output)) result.error = *error;
  return result;
}

struct language_case {
  const char* what;
  std::vector<source> sources;
  outcome expected;
  // Placed last so that a row can leave it out; the case of the unnamed root sets it to the empty
  // name.
  std::string executed = "index.html";
};

// Each text is decoded twice: C++ handles its escapes first, then the template language its own.
// `\\n` reaches the parser as a backslash and an n, and the template's string literal turns it
// into a line feed, while a single `\n` is a real line break and raises the line number in errors.
// `\\x00` likewise keeps a real NUL out of the C++ literal, where it would end the text.
std::vector<language_case> language_cases() {
  return {
      // Text, comments and trim markers.
      {"plain text is copied unchanged",
       {{"index.html", "<p class=\"x\">a & b < c</p>\n<script>var s = '<';</script>\n"}},
       {"<p class=\"x\">a & b < c</p>\n<script>var s = '<';</script>\n", ""}},
      {"comments produce nothing, on one line or several",
       {{"index.html", "a{{/* one */}}b{{/* two\nlines */}}c"}},
       {"abc", ""}},
      {"trim markers remove all white space on their side",
       {{"index.html", "a  \r\n\t{{- \"x\" -}} \n\t b {{- \"y\"}} c {{\"z\" -}}\n d"}},
       {"axby c zd", ""}},
      {"trim markers work on comments",
       {{"index.html", "a \n{{- /* note */ -}}\n b"}},
       {"ab", ""}},
      {"a right trim reaches no further than the next action",
       {{"index.html", "{{\"a\" -}}{{\"b\"}} c"}},
       {"ab c", ""}},
      {"a dash without a blank is no trim marker",
       {{"index.html", "a {{-3}}"}},
       {"", "template: index.html:1: unexpected \"-3\" in command"}},
      {"a dash after a value without a blank is no trim marker",
       {{"index.html", "{{\"a\"-}}"}},
       {"", "template: index.html:1: unexpected \"-\" in command"}},
      {"delimiters inside a string literal are text",
       {{"index.html", "{{\"{{ }}\"}}"}},
       {"{{ }}", ""}},

      // Definitions, calls and blocks.
      {"a definition in one file serves a call in another",
       {{"layout.html", "{{define \"greeting\"}}Hi{{end}}"},
        {"index.html", "<p>{{template \"greeting\"}}</p>"}},
       {"<p>Hi</p>", ""}},
      {"a call finds a template defined by a file parsed after it",
       {{"index.html", "<p>{{template \"greeting\" .}}</p>"},
        {"z.html", "{{define \"greeting\"}}Hi{{end}}"}},
       {"<p>Hi</p>", ""}},
      {"a block executes its own body by default",
       {{"index.html", "<h1>{{block \"title\" .}}Default{{end}}</h1>"}},
       {"<h1>Default</h1>", ""}},
      {"a block's body is replaced by a later definition",
       {{"index.html", "<h1>{{block \"title\" .}}Default{{end}}</h1>"},
        {"z.html", "{{define \"title\"}}Custom{{end}}"}},
       {"<h1>Custom</h1>", ""}},
      {"a later definition in the same text replaces an earlier one",
       {{"index.html", "{{define \"x\"}}1{{end}}{{define \"x\"}}2{{end}}{{template \"x\"}}"}},
       {"2", ""}},
      {"a file that only defines its own name keeps the definition",
       {{"index.html", "{{define \"index.html\"}}page{{end}}\n"}},
       {"page", ""}},
      {"the unnamed root prints nothing", {}, {"", ""}, ""},

      // Printing and contextual escaping.
      {"a string literal in text is entity escaped",
       {{"index.html", "<p>{{\"a & b < c > d \\\" e ' f\\x00\"}}</p>"}},
       {"<p>a &amp; b &lt; c &gt; d &#34; e &#39; f\xEF\xBF\xBD</p>", ""}},
      {"string escapes are decoded",
       {{"index.html", "{{\"1\\n2\\t3\\\\4\\u00e9\\U0001F600\"}}"}},
       {"1\n2\t3\\4\u00e9\U0001F600", ""}},
      {"the page data prints as an empty map", {{"index.html", "<p>{{.}}</p>"}}, {"<p>map[]</p>", ""}},
      {"quoted attribute values are entity escaped",
       {{"index.html", "<a title=\"{{\"x\\\"y<\"}}\" alt='{{\"'\"}}'>"}},
       {"<a title=\"x&#34;y&lt;\" alt='&#39;'>", ""}},
      {"an unquoted attribute value cannot be ended by the value",
       {{"index.html", "<a title={{\"a b=`c\"}} href= {{.}}>"}},
       {"<a title=a&#32;b&#61;&#96;c href= map[]>", ""}},
      {"inside <script> a value is a JavaScript string literal",
       {{"index.html",
         "<script>var s = {{\"</script>\\\"'&\\\\\\n\\u2028\\xff\"}}, d = {{.}};</script>"}},
       {"<script>var s = \"\\u003c/script\\u003e\\u0022\\u0027\\u0026\\\\\\u000a\\u2028\\ufffd\", "
        "d = \"map[]\";</script>",
        ""}},
      {"the end tag of a script returns to text, in any letter case",
       {{"index.html", "<SCRIPT type=\"module\">x</Script >{{\"<\"}}"}},
       {"<SCRIPT type=\"module\">x</Script >&lt;", ""}},
      {"a call continues in its caller's context, and the caller after it",
       {{"index.html",
         "{{define \"open\"}}<script>{{end}}{{template \"open\"}}{{\"<\"}}</script>{{\"<\"}}"}},
       {"<script>\"\\u003c\"</script>&lt;", ""}},
      {"tags inside comments and text-only elements open nothing",
       {{"index.html", "<!-- a > <script> -->{{\"<\"}}<textarea><script></textarea>{{\"<\"}}"}},
       {"<!-- a > <script> -->&lt;<textarea><script></textarea>&lt;", ""}},
      {"an empty comment closes at its first \">\"",
       {{"index.html", "<!--><script>{{\"<\"}}</script>"}},
       {"<!--><script>\"\\u003c\"</script>", ""}},
      {"printing inside <style> is refused, after what came before",
       {{"index.html", "<p>ok</p>\n<style>\np { color: {{\"red\"}} }</style>"}},
       {"<p>ok</p>\n<style>\np { color: ",
        "template: index.html:3: executing \"index.html\": cannot print in CSS context (<style> "
        "element)"}},
      {"printing in a tag is refused",
       {{"index.html", "<a {{\"x\"}}>"}},
       {"<a ", "template: index.html:1: executing \"index.html\": cannot print in tag context"}},
      {"printing in an attribute name is refused",
       {{"index.html", "<a data-{{.}}=1>"}},
       {"<a data-",
        "template: index.html:1: executing \"index.html\": cannot print in attribute name "
        "context"}},

      // Execution failures.
      {"executing a missing template names it",
       {{"a.html", "a"}},
       {"", "template: \"index.html\" is undefined"}},
      {"a call of a missing template fails after the output before it",
       {{"index.html", "<p>before</p>\n{{template \"missing\"}}after"}},
       {"<p>before</p>\n",
        "template: index.html:2: executing \"index.html\": template \"missing\" is undefined"}},
      {"endless recursion stops at the depth limit",
       {{"index.html", "{{define \"loop\"}}{{template \"loop\"}}{{end}}{{template \"loop\"}}"}},
       {"",
        "template: index.html:1: executing \"loop\": exceeded maximum template depth (100000)"}},

      // Parse failures, with the line where the action starts.
      {"a definition left open",
       {{"index.html", "<p>\n{{block \"a\" .}}\nx"}},
       {"", "template: index.html:3: unexpected EOF"}},
      {"an {{end}} with nothing to end",
       {{"index.html", "x\n{{end}}"}},
       {"", "template: index.html:2: unexpected {{end}}"}},
      {"a definition inside another",
       {{"index.html", "{{define \"a\"}}\n{{define \"b\"}}{{end}}{{end}}"}},
       {"", "template: index.html:2: unexpected {{define}} inside a definition"}},
      {"an unknown action",
       {{"a.html", "\n\n{{if .}}x{{end}}"}},
       {"", "template: a.html:3: function \"if\" not defined"}},
      {"a field of the data",
       {{"index.html", "{{.Title}}"}},
       {"", "template: index.html:1: unexpected \".Title\" in command"}},
      {"an action spanning lines fails at its first line",
       {{"index.html", "a\n{{\"x\"\n  \"y\"}}"}},
       {"", "template: index.html:2: unexpected \"\\\"y\\\"\" in command"}},
      {"an empty action",
       {{"index.html", "{{ }}"}},
       {"", "template: index.html:1: missing value for command"}},
      {"a call without a name",
       {{"index.html", "{{template}}"}},
       {"", "template: index.html:1: missing template name in template clause"}},
      {"a call with an argument other than the data",
       {{"index.html", "{{template \"a\" \"b\"}}"}},
       {"", "template: index.html:1: unexpected \"\\\"b\\\"\" in template clause"}},
      {"a block without the data",
       {{"index.html", "{{block \"a\"}}{{end}}"}},
       {"", "template: index.html:1: missing value for block clause"}},
      {"an action left open",
       {{"index.html", "a\n{{\"x\" "}},
       {"", "template: index.html:2: unclosed action"}},
      {"a comment left open",
       {{"index.html", "{{/* x }}"}},
       {"", "template: index.html:1: unclosed comment"}},
      {"a comment followed by more than its delimiter",
       {{"index.html", "{{/* x */ \"y\"}}"}},
       {"", "template: index.html:1: comment ends before closing delimiter"}},
      {"a string literal cut by a line feed",
       {{"index.html", "{{\"a\nb\"}}"}},
       {"", "template: index.html:1: unterminated quoted string"}},
      {"an unknown string escape",
       {{"index.html", "{{\"\\q\"}}"}},
       {"", "template: index.html:1: unknown escape sequence \\q in quoted string"}},
  };
}

TEST(TemplateLanguage, RendersOrFailsAsDescribed) {
  for (const language_case& c : language_cases()) {
    // EXPECT and not ASSERT, so a failing case is named by `what` and the rest still run.
    EXPECT_EQ(run(c.sources, c.executed), c.expected) << c.what;
  }
}

TEST(TemplateSet, ParseErrorLeavesTheSetUnchanged) {
  template_set set;
  ASSERT_EQ(set.parse("index.html", "{{define \"x\"}}1{{end}}{{template \"x\"}}"), std::nullopt);
  // This text redefines `x` before it reaches the unknown action. If parse() entered definitions
  // as it read them, `x` would now print 2; they have to wait until the whole text has parsed.
  EXPECT_NE(set.parse("index.html", "{{define \"x\"}}2{{end}}{{if}}"), std::nullopt);
  EXPECT_EQ(set.names(), (std::vector<std::string>{"", "index.html", "x"}));
  std::string out;
  EXPECT_EQ(set.execute("index.html", out), std::nullopt);
  EXPECT_EQ(out, "1");
}

TEST(TemplateSet, WriteFailureEndsTheExecution) {
  template_set set;
  ASSERT_EQ(set.parse("index.html", "one{{\"two\"}}three"), std::nullopt);
  std::vector<std::string> written;
  // The template gives three pieces: one, two, three. Each is recorded before the answer is
  // chosen, so the second, which fails, is still in the list, and the third must not arrive. The
  // writer's error comes back as it is, without a template name or line in front.
  const auto error = set.execute("index.html", [&written](std::string_view piece) {
    written.emplace_back(piece);
    return written.size() == 2 ? std::optional<std::string>("write: broken pipe") : std::nullopt;
  });
  EXPECT_EQ(error, "write: broken pipe");
  EXPECT_EQ(written, (std::vector<std::string>{"one", "two"}));
}

TEST(TemplateSet, ExecutesFromManyThreadsAtOnce) {
  template_set set;
  // `head` returns with its <script> still open and index.html closes it, so each run has to carry
  // the context out of the call. The page prints in text, in a script and in a quoted attribute,
  // each with its own escaping.
  ASSERT_EQ(set.parse("layout.html",
                      "{{define \"head\"}}<title>{{.}}</title><script>var x = {{\"<\"}};"
                      "{{end}}"),
            std::nullopt);
  ASSERT_EQ(set.parse("index.html",
                      "{{template \"head\"}}</script><p title='{{\"'\"}}'>{{block \"b\" .}}"
                      "{{\"&\"}}{{end}}</p>"),
            std::nullopt);
  std::string expected;
  ASSERT_EQ(set.execute("index.html", expected), std::nullopt);
  ASSERT_EQ(expected,
            "<title>map[]</title><script>var x = \"\\u003c\";</script><p title='&#39;'>&amp;</p>");

  constexpr int thread_count = 8;
  std::vector<std::string> outputs(thread_count);
  std::vector<bool> failed(thread_count, false);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&set, &outputs, &failed, t] {
      for (int i = 0; i < 500; ++i) {
        std::string out;
        if (set.execute("index.html", out)) failed[t] = true;
        // Each round overwrites the one before, so the text compared at the end is the last of
        // 500.
        outputs[t] = std::move(out);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t) {
    EXPECT_FALSE(failed[t]) << "thread " << t;
    EXPECT_EQ(outputs[t], expected) << "thread " << t;
  }
}

// A fresh directory for front-end files, removed afterwards.
class TemplateLoading : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X's, so it needs a string it may change. dir_ is
    // set only once the directory exists.
    std::string pattern = (fs::temp_directory_path() / "template_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // load() reads it. Binary mode keeps line breaks as given.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // The files are read from dir_ itself, which has no `frontend` in it; the second argument is the
  // pattern that the no-match error quotes.
  template_load load() const { return load_templates(dir_.string(), "frontend/*"); }
  std::string path_of(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(TemplateLoading, ParsesEveryFileIntoOneSet) {
  write("index.html", "<h1>{{template \"title\"}}</h1>");
  write("app.js", "{{define \"title\"}}Tally{{end}}");
  const template_load loaded = load();
  ASSERT_EQ(loaded.error, std::nullopt);
  // app.js holds nothing but a definition, yet its own name is listed beside `title`. The
  // extension plays no part in what gets loaded.
  EXPECT_EQ(loaded.set.names(), (std::vector<std::string>{"", "app.js", "index.html", "title"}));
  std::string out;
  EXPECT_EQ(loaded.set.execute("index.html", out), std::nullopt);
  EXPECT_EQ(out, "<h1>Tally</h1>");
}

TEST_F(TemplateLoading, HiddenFilesAreTemplatesToo) {
  write("index.html", "page");
  // A shell's `*` would normally pass over a name that starts with a dot. Here it counts, and an
  // empty file still gives a template.
  write(".keep", "");
  const template_load loaded = load();
  ASSERT_EQ(loaded.error, std::nullopt);
  EXPECT_EQ(loaded.set.names(), (std::vector<std::string>{"", ".keep", "index.html"}));
}

TEST_F(TemplateLoading, NoFilesIsTheNoMatchFailure) {
  const std::string no_match = "template: pattern matches no files: `frontend/*`";
  // An empty directory, a missing one and a path that is a plain file all give this same error.
  // The first load() has to come before the write, while the directory is still empty.
  EXPECT_EQ(load().error, no_match);
  EXPECT_EQ(load_templates(path_of("missing"), "frontend/*").error, no_match);
  write("file", "x");
  EXPECT_EQ(load_templates(path_of("file"), "frontend/*").error, no_match);
}

TEST_F(TemplateLoading, ASubdirectoryFailsNamingItsPath) {
  write("index.html", "page");
  fs::create_directory(dir_ / "sub");
  // The good page beside it does not rescue the load: a subdirectory is an error, not an entry to
  // skip.
  EXPECT_EQ(load().error, "read " + path_of("sub") + ": is a directory");
}

TEST_F(TemplateLoading, AnEntryThatCannotBeOpenedFails) {
  write("index.html", "page");
  // The link points to a name that does not exist, so it is listed as an entry but cannot be
  // opened. The expected reason is in lower case, unlike the text the C library usually gives.
  fs::create_symlink(dir_ / "nowhere", dir_ / "link");
  EXPECT_EQ(load().error, "open " + path_of("link") + ": no such file or directory");
}

TEST_F(TemplateLoading, TheFirstUnparsableFileInByteOrderFails) {
  // Both files fail to parse, so the error shows which came first. `Z` is 0x5A and `a` is 0x61, so
  // byte order starts with Z.html, where a sort that ignores case would start with a.html. Z.html
  // is also written last, so going by creation order would not pass either.
  write("a.html", "{{end}}");
  write("Z.html", "\n{{if}}");
  EXPECT_EQ(load().error, "template: Z.html:2: function \"if\" not defined");
}

}  // namespace
}  // namespace frame
