/*
 * Checks, character for character, the JSON text that the frame library writes. Strings go
 * straight through escape_json_text, records and lists through to_indented_json, and one test
 * drives json_writer by hand. The records take part through json_fields overloads, which pair each
 * member name with a pointer into the object; the order of that array is the order of the output.
 * The overloads sit in the same namespace as their types, where argument-dependent lookup finds
 * them.
 */
#include "frame/json/json_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

struct task {
  std::int64_t tid = 0;
  std::string name;
  std::int64_t points = 0;
};

// The fields point into t, so the array is usable only while t lives.
auto json_fields(task& t) {
  return std::array{frame::json_field{"tid", &t.tid}, frame::json_field{"name", &t.name},
                    frame::json_field{"points", &t.points}};
}

struct task_page {
  std::int64_t page = 0;
  std::vector<task> tasks;
};

auto json_fields(task_page& p) {
  return std::array{frame::json_field{"page", &p.page},
                    frame::json_field{"tasks", frame::list_of(p.tasks)}};
}

struct nothing {};

// An empty array is still needed to describe a type without members; it is written as {}.
auto json_fields(nothing&) { return std::array<frame::json_field, 0>{}; }

std::string escaped(std::string_view text) {
  std::string out;
  frame::escape_json_text(out, text);
  return out;
}

TEST(EscapeJsonText, FollowsTheEscapingTable) {
  struct escape_case {
    std::string_view text;
    std::string_view json;
  };
  const escape_case cases[] = {
      {"", R"("")"},
      {"plain / text ~\x7f", "\"plain / text ~\x7f\""},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\b\f", R"("\u0008\u000c")"},
      {"\0\x01\x1b\x1f "sv, R"("\u0000\u0001\u001b\u001f ")"},
      {R"(<b> & "x")", R"("\u003cb\u003e \u0026 \"x\"")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"caf\u00e9 \u20ac \U0001F600 \u2027\u202a", "\"caf\u00e9 \u20ac \U0001F600 \u2027\u202a\""},
      // The extremes of each sequence length stay as they are.
      {"\u0080\u07ff\u0800\ud7ff\ue000\uffff\U00010000\U0010FFFF",
       "\"\u0080\u07ff\u0800\ud7ff\ue000\uffff\U00010000\U0010FFFF\""},
      // Each byte that is not part of well-formed UTF-8 costs one replacement.
      {"a\xffz", R"("a\ufffdz")"},
      {"\x80\xbf", R"("\ufffd\ufffd")"},
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},                    // cut short, then ASCII
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut short by the end
      {"\xe2\x82\xe2\x82\xac", R"("\ufffd\ufffd€")"},         // cut short, then whole
      {"\xc0\xaf\xc1\xbf", R"("\ufffd\ufffd\ufffd\ufffd")"},  // overlong two-byte
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong three-byte
      {"\xf0\x8f\xbf\xbf", R"("\ufffd\ufffd\ufffd\ufffd")"},  // overlong four-byte
      {"\xed\xa0\x80\xed\xbf\xbf", R"("\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd")"},  // surrogates
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},                      // above U+10FFFF
      {"\xf5\xf8\xfe", R"("\ufffd\ufffd\ufffd")"},
      {"\xe2\x80<", R"("\ufffd\ufffd\u003c")"},  // a replacement does not hide what follows
  };
  for (const escape_case& c : cases) {
    // The copy to std::string lets gtest print unprintable bytes as escapes, so a failing case
    // stays readable.
    EXPECT_EQ(escaped(c.text), c.json) << "text: " << testing::PrintToString(std::string(c.text));
  }
}

TEST(EscapeJsonText, Appends) {
  std::string out = "x: ";
  frame::escape_json_text(out, "y");
  EXPECT_EQ(out, R"(x: "y")");
}

TEST(IndentedJson, RecordHasOneMemberPerLine) {
  EXPECT_EQ(frame::to_indented_json(task{1, "Run", 5}),
            "{\n"
            "    \"tid\": 1,\n"
            "    \"name\": \"Run\",\n"
            "    \"points\": 5\n"
            "}");
}

TEST(IndentedJson, TextAndIntegersAreWrittenExactly) {
  // The two ends of the range catch a writer that negates the minimum, which overflows, or that
  // goes through double, which cannot hold all 19 digits.
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(frame::to_indented_json(task{min, "<\t>", max}),
            "{\n"
            "    \"tid\": -9223372036854775808,\n"
            "    \"name\": \"\\u003c\\t\\u003e\",\n"
            "    \"points\": 9223372036854775807\n"
            "}");
  EXPECT_EQ(frame::to_indented_json(task{0, "", -40}),
            "{\n    \"tid\": 0,\n    \"name\": \"\",\n    \"points\": -40\n}");
}

TEST(IndentedJson, ListInsideRecordIndentsEachLevel) {
  // Each level adds four spaces: the brackets of the list belong to a member at 4, its elements
  // stand at 8 and their members at 12.
  const task_page page{2, {{1, "Run", 5}, {2, "Swim", 8}}};
  EXPECT_EQ(frame::to_indented_json(page),
            "{\n"
            "    \"page\": 2,\n"
            "    \"tasks\": [\n"
            "        {\n"
            "            \"tid\": 1,\n"
            "            \"name\": \"Run\",\n"
            "            \"points\": 5\n"
            "        },\n"
            "        {\n"
            "            \"tid\": 2,\n"
            "            \"name\": \"Swim\",\n"
            "            \"points\": 8\n"
            "        }\n"
            "    ]\n"
            "}");
}

// An empty vector becomes null, both as a member and at the top level. The writer itself gives []
// for an array opened and closed at once, as EmptyObjectsAndArraysStayOnOneLine shows, so the two
// must not be mixed up.
TEST(IndentedJson, ListWithoutElementsIsNull) {
  EXPECT_EQ(frame::to_indented_json(task_page{7, {}}),
            "{\n    \"page\": 7,\n    \"tasks\": null\n}");
  EXPECT_EQ(frame::to_indented_json(std::vector<task>{}), "null");
}

TEST(IndentedJson, TopLevelList) {
  EXPECT_EQ(frame::to_indented_json(std::vector<task>{{3, "Walk", 1}}),
            "[\n"
            "    {\n"
            "        \"tid\": 3,\n"
            "        \"name\": \"Walk\",\n"
            "        \"points\": 1\n"
            "    }\n"
            "]");
}

TEST(IndentedJson, EmptyObjectsAndArraysStayOnOneLine) {
  EXPECT_EQ(frame::to_indented_json(nothing{}), "{}");

  // The caller gives no commas or line breaks. A line break may follow an opening bracket only
  // once a first element arrives, or the empty array would not come out as [].
  frame::json_writer out;
  out.begin_object();
  out.key("list");
  out.begin_array();
  out.end_array();
  out.key("object");
  out.begin_object();
  out.end_object();
  out.key("nested");
  out.begin_array();
  out.begin_array();
  out.end_array();
  out.null();
  out.value("a\"b");
  out.end_array();
  out.end_object();
  EXPECT_EQ(out.text(),
            "{\n"
            "    \"list\": [],\n"
            "    \"object\": {},\n"
            "    \"nested\": [\n"
            "        [],\n"
            "        null,\n"
            "        \"a\\\"b\"\n"
            "    ]\n"
            "}");
}

}  // namespace
