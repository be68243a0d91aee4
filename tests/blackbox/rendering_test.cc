// Rendering indented JSON: how stored text comes out in a JSON answer.
#include <optional>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// Stores one awkward name per case through an SQL expression, has the service list it with GET
// /getTasks, and compares the answer with a body built around the expected JSON text.
struct escaping_case {
  const char* name;
  const char* stored;  // SQL expression of the stored name
  const char* json;    // the name as the answer must write it
};

const escaping_case escaping_cases[] = {
    {"html_characters", R"('<b> & "x"')", R"("\u003cb\u003e \u0026 \"x\"")"},
    {"line_and_paragraph_separators", "'a' || char(8232) || 'b' || char(8233)",
     R"("a\u2028b\u2029")"},
    {"invalid_utf8_byte", "CAST(x'61ff62' AS TEXT)", R"("a\ufffdb")"},
    {"control_characters", "char(9) || char(10) || char(13) || char(12) || char(8) || char(1)",
     R"("\t\n\r\u000c\u0008\u0001")"},
    {"backslash_slash_delete_and_non_ascii", R"('\/' || char(127) || 'é')",
     "\"\\\\/\x7f\xc3\xa9\""},
};

void PrintTo(const escaping_case& c, std::ostream* out) { *out << c.name; }

class escaping : public service_test, public ::testing::WithParamInterface<escaping_case> {};

TEST_P(escaping, stored_name_is_escaped_in_the_listing) {
  const auto& c = GetParam();
  // The expression is spliced in unquoted so that SQLite evaluates char() and CAST; a plain string
  // must bring its own quotes.
  ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(
      activities_schema, "INSERT INTO activities VALUES (1, " + std::string(c.stored) + ", 5);")));

  auto answer = exchange(request_bytes("GET", "/getTasks"));

  // c.json already includes the surrounding double quotes.
  const std::string body =
      "{\n    \"tasks\": [\n        {\n            \"tid\": 1,\n"
      "            \"name\": " +
      std::string(c.json) +
      ",\n"
      "            \"points\": 5\n        }\n    ]\n}";
  expect_answer(answer, "HTTP/1.1 200 OK", json_fields(body), body);
}

// Names become test name suffixes, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(stored_names, escaping, ::testing::ValuesIn(escaping_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
