// One page-template file: parsed, and when it parses, every template it holds
// executed to a string with contextual escaping.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/page/template_set.h"
#include "text/status.h"

namespace {

constexpr std::string_view file_name = "page.html";

// Templates may call each other many times over without any depth, so a
// short text can ask for exponentially many calls or bytes; the language
// allows that and the files are the service's own. Such texts are parsed but
// not executed, and the output of one execution is bounded.
constexpr std::size_t call_keyword_limit = 20;
constexpr std::size_t output_limit = 1 << 20;

std::size_t count(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    ++n;
  }
  return n;
}

void check(bool holds, const char* what, const std::string& detail) {
  if (holds) return;
  std::fprintf(stderr, "template_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

void execute_each(const frame::template_set& set) {
  for (const std::string& name : set.names()) {
    std::size_t written = 0;
    text::status executed = set.execute(name, [&](std::string_view piece) {
      written += piece.size();
      return written > output_limit ? text::status::failure("output limit") : text::status();
    });
    if (!executed.ok() && executed.text() != "output limit") {
      check(executed.text().starts_with("template: "), "execution error without prefix",
            executed.text());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  frame::template_set set;
  if (text::status parsed = set.parse(file_name, text); !parsed.ok()) {
    check(parsed.text().starts_with("template: page.html:"), "parse error without prefix",
          parsed.text());
    check(set.names().size() == 1, "a failed parse changed the set", parsed.text());
    return 0;
  }
  if (count(text, "template") + count(text, "block") > call_keyword_limit) return 0;
  execute_each(set);
  return 0;
}
