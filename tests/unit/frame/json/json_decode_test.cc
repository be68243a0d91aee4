/*
 * Exercises the decoder that fills a record's fields from a JSON request body. Most tests are
 * tables passed to expect_decodes, which runs each body through a test_body reader twice, whole
 * and byte by byte, and compares both the record and the error. The rule behind most rows is that
 * a syntax or read error leaves the record as it was, while a type error is reported but still
 * lets the other members be stored. The last tests use the reader directly, to inject read
 * failures and to count the bytes taken.
 */
#include "frame/json/json_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "text/status.h"

namespace {

// A record with both kinds of field, and starting values that differ from
// anything a body in these tests stores, so that "untouched" shows.
struct sample {
  std::int64_t points = 7;
  std::string name = "start";
  std::string kind = "start";

  // Compares all fields, so a store into the wrong field shows as well as a missing one.
  bool operator==(const sample&) const = default;
};

// Binds each key to the address of a field, so the record must outlive the decoding. The type
// pointed to decides what a member accepts: whole numbers for points, strings for the other two.
auto json_fields(sample& s) {
  return std::array{frame::json_field{"points", &s.points}, frame::json_field{"name", &s.name},
                    frame::json_field{"kind", &s.kind}};
}

// Lets the test library print a record when a comparison fails. Strings go through PrintToString,
// which quotes them and escapes control bytes that would otherwise be hard to see.
std::ostream& operator<<(std::ostream& out, const sample& s) {
  return out << "{points " << s.points << ", name " << testing::PrintToString(s.name) << ", kind "
             << testing::PrintToString(s.kind) << "}";
}

// Larger than any body or buffer, so it never limits a read.
constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();

// A body that hands out at most `step` bytes per read and, when `failing_read`
// is set, fails that read (counting from 0) as a reset connection would.
class test_body final : public frame::body_reader {
 public:
  explicit test_body(std::string body, std::size_t step = whole,
                     std::optional<std::size_t> failing_read = std::nullopt)
      : body_(std::move(body)), step_(step), failing_read_(failing_read) {}

  std::size_t read_some(char* data, std::size_t size, std::error_code& ec) override {
    // The count is compared with an optional, and an empty optional equals no number, so without
    // `failing_read` no read ever fails. The count goes up on the failing read too.
    if (reads_++ == failing_read_) {
      failed_ = true;
      ec = std::make_error_code(std::errc::connection_reset);
      return 0;
    }
    // consumed_ never exceeds the size of the body, so the subtraction cannot wrap. Once the body
    // is used up the count is 0 and ec is left alone, which is how this reader shows the end.
    const std::size_t count = std::min({size, step_, body_.size() - consumed_});
    std::memcpy(data, body_.data() + consumed_, count);
    consumed_ += count;
    return count;
  }

  std::size_t consumed() const { return consumed_; }
  // Tells whether the failing read was actually reached, which the decoder's result alone would
  // not show.
  bool failed() const { return failed_; }

 private:
  std::string body_;
  std::size_t step_;
  std::optional<std::size_t> failing_read_;
  std::size_t reads_ = 0;
  std::size_t consumed_ = 0;
  bool failed_ = false;
};

// Keeps the record next to the error, because a failed decode may still have changed fields.
struct outcome {
  sample record;
  text::status error;
};

outcome decode(frame::body_reader& body) {
  outcome result;
  // The fields point into result.record, which is alive here and starts from the defaults of
  // sample.
  result.error = frame::decode_json_body(body, json_fields(result.record));
  return result;
}

// These helpers set one field and leave the others at their starting values, so an expected record
// also states that nothing else was stored.
sample with_points(std::int64_t points) { return sample{.points = points}; }
sample with_name(std::string name) { return sample{.name = std::move(name)}; }
sample with_kind(std::string kind) { return sample{.kind = std::move(kind)}; }

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

struct decode_case {
  std::string body;
  sample expected;
  bool fails;
  // Text the error must contain, for type errors: the field it concerns.
  std::string_view error_mentions = "";
};

// Every case is decoded from a body read whole and from one read a byte at a
// time, which splits every token, escape and UTF-8 sequence across reads.
void expect_decodes(const std::vector<decode_case>& cases) {
  for (const decode_case& c : cases) {
    for (const std::size_t step : {whole, std::size_t{1}}) {
      SCOPED_TRACE("body " + testing::PrintToString(c.body) +
                   (step == 1 ? ", read a byte at a time" : ", read whole"));
      // A fresh reader for each pass, since a test_body can be read through only once.
      test_body body(c.body, step);
      const outcome result = decode(body);
      // Checked for failing cases too, because what a failed decode leaves behind is part of the
      // rule.
      EXPECT_EQ(result.record, c.expected);
      EXPECT_EQ(!result.error.ok(), c.fails) << result.error.text();
      if (!result.error.ok()) {
        // An empty error_mentions is found at position 0 in any text, so cases that leave it out
        // accept any wording.
        EXPECT_NE(result.error.text().find(c.error_mentions), std::string::npos)
            << result.error.text();
      }
    }
  }
}

// The last rows hold good members ahead of the error, so nothing may be stored until the whole
// value has proved well formed. A type error on the way, as in "points":"3", does not change that.
TEST(DecodeJsonBody, SyntaxFailuresLeaveTheRecordUntouched) {
  expect_decodes({
      {"", {}, true},
      {" \t\r\n ", {}, true},
      {"{", {}, true},
      {R"({"name":"x")", {}, true},
      {R"({"name":"x)", {}, true},
      {R"({"name":"x",})", {}, true},
      {R"({"name":"x" "points":1})", {}, true},
      {R"({"points":01})", {}, true},
      {R"({"points":1.})", {}, true},
      {R"({"name":"\x"})", {}, true},
      {"{\"name\":\"a\x01\"}", {}, true},
      {R"({'name':'x'})", {}, true},
      {R"({"name":"x", /* no comments */ "points":1})", {}, true},
      {"\xEF\xBB\xBF{}", {}, true},  // a byte order mark is not white space
      // Members before the error, and type errors, are not stored either.
      {R"({"name":"x","points":"3","kind":"y",})", {}, true},
      {R"({"name":"x","points":3,"kind":nul})", {}, true},
  });
}

// A top-level null counts as success and stores nothing. The other values are valid JSON of the
// wrong type, and the error names arrays and strings by kind but numbers and booleans by their own
// text.
TEST(DecodeJsonBody, OnlyAnObjectFillsTheRecord) {
  expect_decodes({
      {"null", {}, false},
      {" null trailing", {}, false},
      {"[1]", {}, true, "array"},
      {R"([{"name":"x"}])", {}, true, "array"},
      {R"("x")", {}, true, "string"},
      {"5", {}, true, "5"},
      {"-1.5", {}, true, "-1.5"},
      {"true", {}, true, "true"},
      {"false", {}, true, "false"},
      {"{}", {}, false},
  });
}

// Keys are compared after their escapes are decoded and without regard to case. Of several members
// for one field the last wins, whichever spelling it uses, but a null stores nothing and so does
// not undo an earlier value. Unknown keys are skipped with all they contain, so the nested
// "points" does not reach the record.
TEST(DecodeJsonBody, MembersFillFieldsByKey) {
  expect_decodes({
      {R"({"name":"x","points":3,"kind":"k"})", {3, "x", "k"}, false},
      {R"( {"NAME":"x","Points":3,"kInD":"k"} )", {3, "x", "k"}, false},
      {R"({"n\u0061me":"x"})", with_name("x"), false},
      {R"({"colour":"red","name":"x","extra":{"points":[1,{"points":2}]},"list":[true,null]})",
       with_name("x"), false},
      {R"({"name":"a","name":"b"})", with_name("b"), false},
      {R"({"name":"a","NAME":"b"})", with_name("b"), false},
      {R"({"NAME":"a","name":"b"})", with_name("b"), false},
      {R"({"name":null,"points":null,"kind":null})", {}, false},
      {R"({"name":"x","name":null})", with_name("x"), false},
      {R"({"names":"x","nam":"y","na me":"z"})", {}, false},
  });
}

// U+212A folds onto k and U+017F onto s, so each matches a key spelled in ASCII. Both characters
// are tried as a JSON escape and as raw UTF-8, since the match has to work on the decoded key.
TEST(DecodeJsonBody, KelvinSignAndLongSMatchAsciiLetters) {
  expect_decodes({
      {R"({"\u212Aind":"x"})", with_kind("x"), false},
      {"{\"\xE2\x84\xAAIND\":\"x\"}", with_kind("x"), false},
      {R"({"point\u017F":4})", with_points(4), false},
      {"{\"POINT\xC5\xBF\":4}", with_points(4), false},
      // Other non-ASCII letters fold onto nothing: dotless i, capital I with dot.
      {R"({"k\u0131nd":"x","k\u0130nd":"y"})", {}, false},
  });
}

TEST(DecodeJsonBody, ExactKeyIsPreferredOverFoldedMatch) {
  std::string lower = "-";
  std::string upper = "-";
  // "id" is listed first on purpose. "ID" must still reach the second field, while "Id" equals
  // neither key exactly and goes to the first one that folds to it.
  const std::array fields{frame::json_field{"id", &lower}, frame::json_field{"ID", &upper}};
  test_body body(R"({"ID":"exact","Id":"folded"})");
  EXPECT_TRUE(frame::decode_json_body(body, fields).ok());
  EXPECT_EQ(upper, "exact");
  EXPECT_EQ(lower, "folded");
}

// Both ends of the 64-bit range are taken and one step beyond is refused. 18446744073709551616 is
// 2 to the power 64, which would turn into 0 if the digits wrapped. The spelling decides rather
// than the value: 3.0 and 1e2 are whole numbers but have a fraction or exponent and are refused,
// while -0 is taken as 0.
TEST(DecodeJsonBody, IntegerFieldTakesOnlyWholeNumbersInRange) {
  expect_decodes({
      {R"({"points":9223372036854775807})", with_points(std::numeric_limits<std::int64_t>::max()),
       false},
      {R"({"points":-9223372036854775808})", with_points(std::numeric_limits<std::int64_t>::min()),
       false},
      {R"({"points":-0})", with_points(0), false},
      {R"({"points":9223372036854775808})", {}, true, "\"points\""},
      {R"({"points":-9223372036854775809})", {}, true, "\"points\""},
      {R"({"points":18446744073709551616})", {}, true, "\"points\""},
      {R"({"points":123456789012345678901234567890})", {}, true, "\"points\""},
      {R"({"points":3.0})", {}, true, "\"points\""},
      {R"({"points":-0.0})", {}, true, "\"points\""},
      {R"({"points":1e2})", {}, true, "\"points\""},
      {R"({"points":1E2})", {}, true, "\"points\""},
      {R"({"points":1e400})", {}, true, "\"points\""},
      {R"({"points":"3"})", {}, true, "\"points\""},
      {R"({"points":true})", {}, true, "\"points\""},
      {R"({"points":{"value":3}})", {}, true, "\"points\""},
      {R"({"points":[3]})", {}, true, "\"points\""},
  });
}

// Nothing is converted to text: numbers, booleans, objects and arrays are refused, and the field
// keeps its starting value.
TEST(DecodeJsonBody, TextFieldTakesOnlyStrings) {
  expect_decodes({
      {R"({"name":5})", {}, true, "\"name\""},
      {R"({"name":1.5})", {}, true, "\"name\""},
      {R"({"name":false})", {}, true, "\"name\""},
      {R"({"name":{"first":"x"}})", {}, true, "\"name\""},
      {R"({"name":["x"]})", {}, true, "\"name\""},
  });
}

// A member of the wrong type is passed over as a whole, so the "name" inside the nested object is
// not taken for the record's own. A value stored earlier also survives: after 2, the "3" in quotes
// leaves points at 2.
TEST(DecodeJsonBody, TypeErrorDoesNotStopLaterMembers) {
  expect_decodes({
      {R"({"name":"x","points":1.5})", with_name("x"), true, "\"points\""},
      {R"({"points":1.5,"name":"x"})", with_name("x"), true, "\"points\""},
      {R"({"name":{"a":{"name":"inner"}},"points":3})", with_points(3), true, "\"name\""},
      // The first type error is the one reported.
      {R"({"points":"3","name":5,"kind":"k"})", with_kind("k"), true, "\"points\""},
      {R"({"points":2,"points":"3"})", with_points(2), true, "\"points\""},
  });
}

// Decoding ends with the brace that closes the object, so broken text behind it is no syntax
// error. It does not hide a type error found before it either.
TEST(DecodeJsonBody, TextAfterTheFirstValueIsIgnored) {
  expect_decodes({
      {R"({"name":"x"} garbage)", with_name("x"), false},
      {R"({"name":"x"}}{"name":"y"})", with_name("x"), false},
      {R"({"name":"x"}"\ud800)", with_name("x"), false},
      {R"({"points":"3"} [)", {}, true, "\"points\""},
  });
}

TEST(DecodeJsonBody, StringsAreDecodedToUtf8) {
  expect_decodes({
      {R"({"name":"\u00e9\n\t\"\\\/\b\f\r"})", with_name("\u00e9\n\t\"\\/\b\f\r"), false},
      {R"({"name":"a\u0000b"})", with_name(std::string("a\0b", 3)), false},
      {"{\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}", with_name("caf\u00e9 \U0001F600"), false},
      {R"({"name":"\ud83d\ude00\uD83D\uDE00"})", with_name("\U0001F600\U0001F600"), false},
      {R"({"name":"\\ud800"})", with_name("\\ud800"), false},
  });
}

TEST(DecodeJsonBody, LoneSurrogateEscapesBecomeReplacementCharacters) {
  expect_decodes({
      {R"({"name":"\ud800"})", with_name(replacement), false},
      {R"({"name":"\udc00x"})", with_name(replacement + "x"), false},
      {R"({"name":"\ud800\u0041"})", with_name(replacement + "A"), false},
      {R"({"name":"\ud800\n"})", with_name(replacement + "\n"), false},
      {R"({"name":"\ud800\ud83d\ude00"})", with_name(replacement + "\U0001F600"), false},
      {R"({"name":"\udbff\udbff"})", with_name(replacement + replacement), false},
      {R"({"\ud800name":"x","kind":"\udfff"})", with_kind(replacement), false},
      {R"({"name":"\ud800)", {}, true},
      {R"({"name":"\ud800\u)", {}, true},
      {R"({"name":"\ud800\uzzzz"})", {}, true},
  });
}

// Each offending byte is replaced separately: a three-byte sequence cut to two gives two
// replacements, an encoded surrogate three, and a code point above U+10FFFF four. In a key the
// replacement simply makes the name match no field.
TEST(DecodeJsonBody, InvalidUtf8BecomesOneReplacementPerByte) {
  // The literal of the first row is split after \xFF because a hex escape takes every hex digit
  // that follows, and "b" is one.
  expect_decodes({
      {"{\"name\":\"a\xFF"
       "b\"}",
       with_name("a" + replacement + "b"), false},
      {"{\"name\":\"\xE2\x82\"}", with_name(replacement + replacement), false},
      {"{\"name\":\"\xC0\xAF\"}", with_name(replacement + replacement), false},
      {"{\"name\":\"\xED\xA0\x80\"}", with_name(replacement + replacement + replacement), false},
      {"{\"name\":\"\xF4\x90\x80\x80\"}",
       with_name(replacement + replacement + replacement + replacement), false},
      {"{\"n\xFF\":\"x\",\"kind\":\"\x80\"}", with_kind(replacement), false},
  });
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// With 999 arrays inside the object the depth is 1000, which passes. One more array makes 1001,
// and the decode fails before "name" could be stored.
TEST(DecodeJsonBody, DeepNestingIsSkippedUpToALimit) {
  // The object is the first level.
  expect_decodes({
      {R"({"deep":)" + nested_arrays(999) + R"(,"name":"x"})", with_name("x"), false},
      {R"({"deep":)" + nested_arrays(1000) + R"(,"name":"x"})", {}, true},
  });
}

TEST(DecodeJsonBody, ReadFailureIsTheResultAndLeavesTheRecordUntouched) {
  const std::string body = R"({"name":"x","points":3})";
  const std::string reset_text = std::make_error_code(std::errc::connection_reset).message();
  // Fail the first read, then the second, and so on, until a read beyond the
  // last one the decoder needs.
  for (std::size_t failing_read = 0;; ++failing_read) {
    SCOPED_TRACE("failing read " + std::to_string(failing_read));
    // One byte per read makes the read number equal to the index of the byte it would deliver, so
    // every position in the body gets its turn to fail.
    test_body reader(body, 1, failing_read);
    const outcome result = decode(reader);
    if (!reader.failed()) {
      EXPECT_TRUE(result.error.ok()) << result.error.text();
      EXPECT_EQ(result.record, (sample{3, "x", "start"}));
      // The body has 23 bytes, delivered by reads 0 to 22. The first run without a failure must
      // therefore be number 23, which also shows that no read follows the closing brace.
      EXPECT_EQ(failing_read, body.size());
      break;
    }
    EXPECT_FALSE(result.error.ok());
    // The text is that of the read error itself, not a complaint about JSON that stops halfway.
    EXPECT_EQ(result.error.text(), reset_text);
    EXPECT_EQ(result.record, sample{});
    // Ends the test if a decoder kept reading past the end, since the loop has no other bound.
    ASSERT_LT(failing_read, body.size());
  }
}

TEST(DecodeJsonBody, ReadsNothingAfterTheFirstValue) {
  const std::string value = R"({"name":"x"})";
  std::string junk;
  while (junk.size() < (1u << 20)) junk += R"( garbage "\ud800 [{ \\)";
  // Read a byte at a time, not one byte after the closing brace is taken.
  test_body trickle(value + junk, 1);
  EXPECT_EQ(decode(trickle).record, with_name("x"));
  // An object closes itself, so the decoder needs no further byte to know that the value is
  // complete.
  EXPECT_EQ(trickle.consumed(), value.size());
  // Read in large pieces, what follows is not read on.
  test_body flood(value + junk);
  EXPECT_EQ(decode(flood).record, with_name("x"));
  // More than 1 MiB follows the value. A decoder may take some of it along in the same read, but
  // less than 64 KiB in all.
  EXPECT_LT(flood.consumed(), 64u * 1024);
}

}  // namespace
