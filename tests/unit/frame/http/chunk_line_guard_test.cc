// The guard before the parser of a chunked body: which held bytes make the
// body malformed, and that it then reads nothing from the stream.
#include "frame/http/chunk_line_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace frame {
namespace {

TEST(ChunkLineGuardTest, BareLineFeedIsALineFeedWithoutACarriageReturnBeforeIt) {
  const struct {
    std::string_view pending;
    bool bare;
  } cases[] = {
      {"", false},
      {"\r\n", false},
      {"5;a=b", false},
      {"\r\n5\r\n", false},
      {"0\r\nX: 1\r\n", false},
      {"\r", false},
      {"\n", true},
      {"5\n", true},
      {"\r\n5\n", true},
      {"\r\n\n", true},
      {"\n\r", true},
      {"0\r\nX: 1\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_bare_line_feed(c.pending), c.bare) << testing::PrintToString(c.pending);
  }
}

// Hands out "data" once per read and counts the reads.
struct counting_stream {
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code&) {
    ++reads;
    return boost::asio::buffer_copy(buffers, boost::asio::buffer("data", 4));
  }
  int reads = 0;
};

TEST(ChunkLineGuardTest, ReadsOnlyWhileTheHeldBytesMayStillEndALine) {
  const struct {
    std::string_view held;
    bool refused;
  } cases[] = {
      {"", false},
      {"5\r\nhel", false},  // chunk data is not among what the guard sees held
      {"5\r", false},
      {"5\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.held));
    counting_stream stream;
    boost::beast::flat_buffer held;
    held.commit(boost::asio::buffer_copy(held.prepare(c.held.size()), boost::asio::buffer(c.held)));
    chunk_line_guard<counting_stream> guard(stream, held);

    char into[8];
    boost::beast::error_code ec;
    std::size_t n = guard.read_some(boost::asio::buffer(into), ec);
    if (c.refused) {
      EXPECT_EQ(ec, boost::beast::http::error::bad_chunk);
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(stream.reads, 0);
      try {
        guard.read_some(boost::asio::buffer(into));
        ADD_FAILURE() << "no throw";
      } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::beast::http::error::bad_chunk);
      }
      EXPECT_EQ(stream.reads, 0);
    } else {
      EXPECT_FALSE(ec);
      EXPECT_EQ(std::string_view(into, n), "data");
      EXPECT_EQ(guard.read_some(boost::asio::buffer(into)), 4u);
      EXPECT_EQ(stream.reads, 2);
    }
  }
}

}  // namespace
}  // namespace frame
