// The request failure's text in each of its forms, and which failures say
// that the client went away.
#include "frame/http/failure.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include <boost/stacktrace/stacktrace.hpp>

namespace frame {
namespace {

// An error category whose message is the text it was made with, in
// whatever case.
class worded_category : public std::error_category {
 public:
  // Only the pointer is kept, so the words have to outlive the category. The tests pass string
  // literals, which last for the whole run.
  explicit worded_category(const char* words) : words_(words) {}
  const char* name() const noexcept override { return "worded"; }
  // The error value is ignored: std::error_code(1, c) is used only to get a code that counts as an
  // error and carries c's words.
  std::string message(int) const override { return words_; }

 private:
  const char* words_;
};

TEST(RequestFailureTest, TextOfEachForm) {
  request_failure plain("template \"x\" is undefined");
  EXPECT_EQ(plain.text(), "template \"x\" is undefined");
  EXPECT_STREQ(plain.what(), "template \"x\" is undefined");

  // The expected text is built from the code's own message, so the test does not depend on how the
  // platform words a broken pipe.
  request_failure network("write", std::make_error_code(std::errc::broken_pipe));
  EXPECT_EQ(network.text(), "write: " + std::make_error_code(std::errc::broken_pipe).message());
  EXPECT_STREQ(network.what(), network.text().c_str());

  boost::stacktrace::stacktrace trace;
  request_failure caught("std::out_of_range: vector", trace);
  EXPECT_EQ(caught.text(), "std::out_of_range: vector");
  EXPECT_EQ(caught.trace(), trace);
}

TEST(RequestFailureTest, BrokenConnectionIsABrokenPipeOrAResetInAnyCase) {
  // An std::error_code refers to its category by address, so the categories are static and outlive
  // the failures in the table.
  static const worded_category upper_pipe("BROKEN PIPE");
  static const worded_category mixed_reset("Connection Reset By Peer");
  static const worded_category reset_alone("connection reset");
  const struct {
    const char* name;
    request_failure failure;
    bool broken;
  } cases[] = {
      {"broken pipe", {"write", std::make_error_code(std::errc::broken_pipe)}, true},
      {"reset", {"read", std::make_error_code(std::errc::connection_reset)}, true},
      {"upper case", {"write", std::error_code(1, upper_pipe)}, true},
      {"mixed case", {"writev", std::error_code(1, mixed_reset)}, true},
      {"reset without peer", {"read", std::error_code(1, reset_alone)}, false},
      {"refused", {"connect", std::make_error_code(std::errc::connection_refused)}, false},
      {"timed out", {"read", std::make_error_code(std::errc::timed_out)}, false},
      {"no error", {"write", std::error_code()}, false},
      {"no operation", {"", std::make_error_code(std::errc::broken_pipe)}, false},
      {"text alone", request_failure("write: broken pipe"), false},
      {"caught", {"write: broken pipe", boost::stacktrace::stacktrace()}, false},
  };
  // The words must come from an error code and be complete. "connection reset" without "by peer"
  // does not count, and neither do failures made from a plain text or with a trace, though their
  // text reads "write: broken pipe".
  for (const auto& c : cases) EXPECT_EQ(c.failure.is_broken_connection(), c.broken) << c.name;
}

}  // namespace
}  // namespace frame
