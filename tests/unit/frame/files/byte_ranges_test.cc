// Reading a Range header against a file's size.
#include "frame/files/byte_ranges.h"

#include <gtest/gtest.h>

namespace frame {

// How a failing table row shows a range.
static void PrintTo(const byte_range& r, std::ostream* os) {
  *os << "{" << r.start << ", " << r.length << "}";
}

namespace {

using kind = range_selection::kind;

// The expected parts are start and length, not first and last byte: "bytes=2-3" is {2, 2}.
struct range_case {
  std::string_view header;
  std::uint64_t size;
  kind result;
  std::vector<byte_range> parts;
};

TEST(ByteRangesTest, SelectsWhatTheHeaderAsksWithinTheFile) {
  // Parts keep the header's order and are neither sorted nor merged. A number too large for 64
  // bits is no syntax error: as an end it is cut to the file, as a start it does not overlap. The
  // limit is the sum of the lengths: 0-5 and 3-9 make 13 of 10 bytes and give the whole file,
  // while 0-4 and 5-9 make exactly 10 and stay two parts. The syntax is checked before the
  // empty-file rule, so "bytes=x" is invalid even at size 0.
  const range_case cases[] = {
      {"", 10, kind::whole, {}},
      {"bytes=0-0", 10, kind::parts, {{0, 1}}},
      {"bytes=5-", 10, kind::parts, {{5, 5}}},
      {"bytes=-3", 10, kind::parts, {{7, 3}}},
      {"bytes=0-0,2-3", 10, kind::parts, {{0, 1}, {2, 2}}},
      {"bytes=2-3,0-0", 10, kind::parts, {{2, 2}, {0, 1}}},
      {"bytes=0-0 ,\t2-3", 10, kind::parts, {{0, 1}, {2, 2}}},
      {"bytes=,0-0,,", 10, kind::parts, {{0, 1}}},
      {"Bytes=0-0", 10, kind::parts, {{0, 1}}},
      {"bytes=9-9", 10, kind::parts, {{9, 1}}},
      // Ends past the file are cut to it.
      {"bytes=8-20", 10, kind::parts, {{8, 2}}},
      {"bytes=-20", 10, kind::parts, {{0, 10}}},
      {"bytes=0-99999999999999999999999", 10, kind::parts, {{0, 10}}},
      // Ranges that do not overlap are dropped; none left is a failure.
      {"bytes=20-30,0-0", 10, kind::parts, {{0, 1}}},
      {"bytes=20-30", 10, kind::no_overlap, {}},
      {"bytes=10-", 10, kind::no_overlap, {}},
      {"bytes=-0", 10, kind::no_overlap, {}},
      {"bytes=99999999999999999999999-", 10, kind::no_overlap, {}},
      // More bytes than the file holds: the whole file instead.
      {"bytes=0-5,3-9", 10, kind::whole, {}},
      {"bytes=0-9,0-0", 10, kind::whole, {}},
      {"bytes=0-4,5-9", 10, kind::parts, {{0, 5}, {5, 5}}},
      // An empty file ignores any well-formed Range.
      {"bytes=0-0", 0, kind::whole, {}},
      {"bytes=-5", 0, kind::whole, {}},
      {"bytes=x", 0, kind::invalid, {}},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " on " + std::to_string(c.size) + " bytes");
    range_selection got = select_ranges(c.header, c.size);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.parts, c.parts);
  }
}

TEST(ByteRangesTest, MalformedHeadersAreInvalid) {
  // Empty list items are skipped elsewhere, but a list with nothing else in it is invalid. Blanks
  // may stand around an item, not inside it as in "0 -1". One bad item, as in "0-0,x", spoils the
  // whole header.
  for (std::string_view header :
       {"bytes=", "bytes=,", "bytes= ", "items=0-1", "bytes 0-1", "bytes", "bytes=1", "bytes=3-1",
        "bytes=a-b", "bytes=0 -1", "bytes=0- 1", "bytes=+1-2", "bytes=--1", "bytes=-",
        "bytes=0-1-2", "bytes=0-0,x", "bytes=-1x"}) {
    EXPECT_EQ(select_ranges(header, 10).result, kind::invalid) << header;
  }
}

TEST(ByteRangesTest, FailureTextsAndContentRanges) {
  EXPECT_EQ(select_ranges("bytes=x", 10).failure(), "invalid range");
  EXPECT_EQ(select_ranges("bytes=20-", 10).failure(), "invalid range: failed to overlap");
  // The text is empty when nothing failed, whether parts or the whole file were selected.
  EXPECT_EQ(select_ranges("bytes=0-0", 10).failure(), "");
  EXPECT_EQ(select_ranges("", 10).failure(), "");
  EXPECT_EQ(content_range({0, 1}, 10), "bytes 0-0/10");
  // The header names the last byte itself, so start 7 and length 3 end at 7 + 3 - 1 = 9.
  EXPECT_EQ(content_range({7, 3}, 10), "bytes 7-9/10");
  EXPECT_EQ(unsatisfied_content_range(10), "bytes */10");
}

}  // namespace
}  // namespace frame
