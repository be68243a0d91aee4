// The conditional header fields of a static file request, in the order of
// their evaluation. The file has no entity tag.
#include "frame/files/conditional_request.h"

#include <gtest/gtest.h>

namespace frame {
namespace {

using verdict = precondition_verdict;

// Checks the verdicts of evaluate_preconditions and not_modified_since against one fixed
// modification time. In the table test, get() makes a request that carries a Range, with() adds
// one conditional field at a time, and each row states the verdict and whether the Range survives.
// The dates `before` and `after` lie one second either side of the time, so a comparison that is
// off at the boundary shows up.
constexpr modification_time modified{1700000000, true};  // Tue, 14 Nov 2023 22:13:20 GMT
constexpr std::string_view at = "Tue, 14 Nov 2023 22:13:20 GMT";
constexpr std::string_view before = "Tue, 14 Nov 2023 22:13:19 GMT";
constexpr std::string_view after = "Tue, 14 Nov 2023 22:13:21 GMT";
constexpr std::string_view range = "bytes=0-0";

// A row may leave out the last two members. `range_kept` is compared only when the expected
// verdict is `serve`, so the other rows need not state it.
struct condition_case {
  std::string_view name;
  conditional_headers headers;
  verdict expected;
  bool range_kept = false;  // for `serve`
  modification_time time = modified;
};

// Every case carries a Range, so a `serve` row that leaves `range_kept` false asserts that the
// Range was dropped, not that none was sent.
conditional_headers get(std::string_view method = "GET") {
  conditional_headers h;
  h.method = method;
  h.range = range;
  return h;
}

// Works on its own copy and returns it, so calls nest: with(with(get(), &H::if_match, "*"),
// &H::if_unmodified_since, before) sets two fields.
conditional_headers with(conditional_headers h, std::string_view conditional_headers::*field,
                         std::string_view value) {
  h.*field = value;
  return h;
}

using H = conditional_headers;

// The rows named "outranks" pair a field with a date that alone would give another verdict.
// If-Modified-Since at `at` alone is not_modified, yet beside an If-None-Match tag the answer is
// `serve`, so the date was passed over.
TEST(ConditionalRequestTest, EvaluatesTheConditionsInOrder) {
  const condition_case cases[] = {
      {"no condition", get(), verdict::serve, true},
      {"If-Match *", with(get(), &H::if_match, "*"), verdict::serve, true},
      {"If-Match with a tag", with(get(), &H::if_match, "\"v1\""), verdict::precondition_failed},
      {"If-Match with * after a tag", with(get(), &H::if_match, "\"v1\", *"), verdict::serve, true},
      {"If-Match malformed", with(get(), &H::if_match, "v1"), verdict::precondition_failed},
      {"If-Unmodified-Since at", with(get(), &H::if_unmodified_since, at), verdict::serve, true},
      {"If-Unmodified-Since before", with(get(), &H::if_unmodified_since, before),
       verdict::precondition_failed},
      {"If-Unmodified-Since unreadable", with(get(), &H::if_unmodified_since, "yesterday"),
       verdict::serve, true},
      {"If-Unmodified-Since, time unknown",
       with(get(), &H::if_unmodified_since, before),
       verdict::serve,
       true,
       {0, false}},
      {"If-Match * outranks If-Unmodified-Since",
       with(with(get(), &H::if_match, "*"), &H::if_unmodified_since, before), verdict::serve, true},
      {"If-None-Match * on GET", with(get(), &H::if_none_match, "*"), verdict::not_modified},
      {"If-None-Match * on HEAD", with(get("HEAD"), &H::if_none_match, "*"), verdict::not_modified},
      {"If-None-Match * on POST", with(get("POST"), &H::if_none_match, "*"),
       verdict::precondition_failed},
      {"If-None-Match with tags", with(get(), &H::if_none_match, "\"v1\", W/\"v2\""),
       verdict::serve, true},
      {"If-None-Match outranks If-Modified-Since",
       with(with(get(), &H::if_none_match, "\"v1\""), &H::if_modified_since, at), verdict::serve,
       true},
      {"If-Modified-Since at", with(get(), &H::if_modified_since, at), verdict::not_modified},
      {"If-Modified-Since after", with(get(), &H::if_modified_since, after), verdict::not_modified},
      {"If-Modified-Since before", with(get(), &H::if_modified_since, before), verdict::serve,
       true},
      {"If-Modified-Since on POST", with(get("POST"), &H::if_modified_since, at), verdict::serve,
       true},
      {"If-Modified-Since unreadable", with(get(), &H::if_modified_since, "now"), verdict::serve,
       true},
      {"If-Modified-Since, time unknown",
       with(get(), &H::if_modified_since, after),
       verdict::serve,
       true,
       {0, false}},
      {"If-Range at", with(get(), &H::if_range, at), verdict::serve, true},
      {"If-Range before", with(get(), &H::if_range, before), verdict::serve, false},
      {"If-Range with a tag", with(get(), &H::if_range, "\"v1\""), verdict::serve, false},
      {"If-Range unreadable", with(get(), &H::if_range, "soon"), verdict::serve, false},
  };
  for (const condition_case& c : cases) {
    SCOPED_TRACE(c.name);
    precondition_outcome got = evaluate_preconditions(c.headers, c.time);
    EXPECT_EQ(got.verdict, c.expected);
    if (c.expected == verdict::serve) {
      // A dropped Range comes back as an empty view, which here compares by content.
      EXPECT_EQ(got.range, c.range_kept ? range : std::string_view{});
    }
  }
}

TEST(ConditionalRequestTest, DirectoriesAnswerIfModifiedSinceAlone) {
  EXPECT_TRUE(not_modified_since("GET", at, modified));
  EXPECT_TRUE(not_modified_since("HEAD", after, modified));
  EXPECT_FALSE(not_modified_since("GET", before, modified));
  EXPECT_FALSE(not_modified_since("GET", "", modified));
  EXPECT_FALSE(not_modified_since("POST", at, modified));
  // The time value 0 is earlier than `at`, so comparing times alone would say "not modified". The
  // false flag has to decide.
  EXPECT_FALSE(not_modified_since("GET", at, {0, false}));
}

}  // namespace
}  // namespace frame
