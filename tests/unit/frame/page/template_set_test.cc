/*
 * Exercises a template_set from parsing to output: sources are parsed into one set in order, then
 * a template is executed by name. Calls are looked up at execution, so a source may call what a
 * later one defines, and a later definition replaces an earlier one. Other tests check that a
 * failed parse changes nothing, that a failing writer stops the execution, and that one set can
 * serve several threads once parsing is done.
 */
#include "frame/page/template_set.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "template_outcome.h"
#include "text/status.h"

namespace frame {
namespace {

struct source {
  std::string name;
  std::string text;
};

// Parses the sources in order, then executes the template `name`; stops at
// the first failure, parse or execution.
template_outcome run(const std::vector<source>& sources, const std::string& name) {
  template_set set;
  for (const source& s : sources) {
    // A parse failure is reported with empty output, since nothing has been executed.
    if (text::status parsed = set.parse(s.name, s.text); !parsed.ok()) return {"", parsed.text()};
  }
  template_outcome result;
  // The output is kept when the execution fails, so a case can also check what was emitted before
  // the failure.
  if (text::status executed = set.execute(name, result.output); !executed.ok()) {
    result.failure = executed.text();
  }
  return result;
}

struct set_case {
  const char* what;
  std::vector<source> sources;
  template_outcome expected;
  // It comes last so that a case can leave it out; the case of the unnamed root passes an empty
  // name.
  std::string executed = "index.html";
};

TEST(TemplateSet, ExecutesOrFailsAsDescribed) {
  // In the case of a file defining its own name, just a line feed is left outside the definition,
  // and that does not replace the definition. In the context case, "open" ends inside <script>, so
  // the caller's first "<" prints as a script string and, after </script>, the second as &lt;. A
  // failure inside a called template names that template and the file defining it, not the caller:
  // "tag" is reported at layout.html:2.
  const std::vector<set_case> cases = {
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

      // Printing.
      {"the page data prints as an empty map",
       {{"index.html", "<p>{{.}}</p>"}},
       {"<p>map[]</p>", ""}},
      {"the page data is escaped for its place",
       {{"index.html", "<script>d = {{.}};</script>"}},
       {"<script>d = \"map[]\";</script>", ""}},
      {"a call continues in its caller's context, and the caller after it",
       {{"index.html",
         "{{define \"open\"}}<script>{{end}}{{template \"open\"}}{{\"<\"}}</script>{{\"<\"}}"}},
       {"<script>\"\\u003c\"</script>&lt;", ""}},

      // Execution failures.
      {"a refused print fails after what came before",
       {{"index.html", "<p>ok</p>\n<style>\np { color: {{\"red\"}} }</style>"}},
       {"<p>ok</p>\n<style>\np { color: ",
        "template: index.html:3: executing \"index.html\": cannot print in CSS context (<style> "
        "element)"}},
      {"a refused print in a called template names that template and its file",
       {{"layout.html", "{{define \"tag\"}}\n<a {{.}}>{{end}}"},
        {"index.html", "{{template \"tag\"}}"}},
       {"\n<a ", "template: layout.html:2: executing \"tag\": cannot print in tag context"}},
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
  };
  for (const set_case& c : cases) {
    EXPECT_EQ(run(c.sources, c.executed), c.expected) << c.what;
  }
}

TEST(TemplateSet, ParseErrorLeavesTheSetUnchanged) {
  template_set set;
  ASSERT_TRUE(set.parse("index.html", "{{define \"x\"}}1{{end}}{{template \"x\"}}").ok());
  // The new definition of "x" is complete before {{if}} fails, so a set that took definitions as
  // they were parsed would print 2 below.
  EXPECT_EQ(set.parse("index.html", "{{define \"x\"}}2{{end}}{{if}}").text(),
            "template: index.html:1: function \"if\" not defined");
  EXPECT_EQ(set.names(), (std::vector<std::string>{"", "index.html", "x"}));
  std::string out;
  EXPECT_TRUE(set.execute("index.html", out).ok());
  EXPECT_EQ(out, "1");
}

TEST(TemplateSet, WriteFailureEndsTheExecution) {
  template_set set;
  ASSERT_TRUE(set.parse("index.html", "one{{\"two\"}}three").ok());
  std::vector<std::string> written;
  // Literal text and printed values reach the writer as separate pieces. The second piece is
  // recorded before its failure is returned, so "two" is in the list and "three" is never handed
  // over.
  const text::status executed = set.execute("index.html", [&written](std::string_view piece) {
    written.emplace_back(piece);
    return written.size() == 2 ? text::status::failure("write: broken pipe") : text::status();
  });
  EXPECT_FALSE(executed.ok());
  // The writer's message comes back as it is, without the template, file and line that a refused
  // print gets.
  EXPECT_EQ(executed.text(), "write: broken pipe");
  EXPECT_EQ(written, (std::vector<std::string>{"one", "two"}));
}

TEST(TemplateSet, ExecutesFromManyThreadsAtOnce) {
  template_set set;
  // "head" leaves its script open for index.html to close, so the escaping after the call depends
  // on context carried through that one execution. Contexts mixed between threads would change the
  // output.
  ASSERT_TRUE(set.parse("layout.html",
                        "{{define \"head\"}}<title>{{.}}</title><script>var x = {{\"<\"}};"
                        "{{end}}")
                  .ok());
  ASSERT_TRUE(set.parse("index.html",
                        "{{template \"head\"}}</script><p title='{{\"'\"}}'>{{block \"b\" .}}"
                        "{{\"&\"}}{{end}}</p>")
                  .ok());
  std::string expected;
  // One execution on this thread fixes the reference text before others start.
  ASSERT_TRUE(set.execute("index.html", expected).ok());
  ASSERT_EQ(expected,
            "<title>map[]</title><script>var x = \"\\u003c\";</script><p title='&#39;'>&amp;</p>");

  constexpr int thread_count = 8;
  // Both vectors get their full size before the first thread starts and are not resized, so each
  // thread can write its own element without a lock.
  std::vector<std::string> outputs(thread_count);
  std::vector<char> failed(thread_count, false);  // not vector<bool>: each thread writes its own
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    // The index is captured by value because the loop changes it while threads run; the rest is
    // captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&set, &outputs, &failed, t] {
      for (int i = 0; i < 500; ++i) {
        std::string out;
        // The flag stays set once any of the 500 runs fails, whereas the output kept is that of
        // the last run.
        if (!set.execute("index.html", out).ok()) failed[t] = true;
        outputs[t] = std::move(out);
      }
    });
  }
  // Joining first makes the threads' writes visible here and ends them before the results are
  // read.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t) {
    EXPECT_FALSE(failed[t]) << "thread " << t;
    EXPECT_EQ(outputs[t], expected) << "thread " << t;
  }
}

}  // namespace
}  // namespace frame
