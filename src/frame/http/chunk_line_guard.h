// The stream as the parser of a chunked request body reads it. The parser
// looks for CR LF alone at the end of a chunk line and of each line of the
// trailer section: a line ended by a bare LF is never taken as ended, so the
// parser would ask for more bytes while the client, having sent its whole
// request, waits for the answer. The guard refuses that read instead, and
// the request body fails as malformed.
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

namespace frame {

// True when `pending` holds a LF that no CR precedes. `pending` is what the
// parser of a chunked body holds back when it asks for more: the end of the
// previous chunk's data (CR LF), the start of a chunk line, or the last
// chunk's line with the start of the trailer section. None of these may hold
// a bare LF, and none of them is chunk data, which may.
bool has_bare_line_feed(std::string_view pending);

template <class Stream>
class chunk_line_guard {
 public:
  // `held` is the buffer the parser reads from `stream` into.
  chunk_line_guard(Stream& stream, const boost::beast::flat_buffer& held)
      : stream_(stream), held_(held) {}

  // Reads from the stream unless the bytes held already make the body
  // malformed: then fails with http::error::bad_chunk and reads nothing.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& ec) {
    auto held = held_.data();
    if (has_bare_line_feed({static_cast<const char*>(held.data()), held.size()})) {
      ec = boost::beast::http::error::bad_chunk;
      return 0;
    }
    return stream_.read_some(buffers, ec);
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) BOOST_THROW_EXCEPTION(boost::system::system_error(ec));
    return n;
  }

 private:
  Stream& stream_;
  const boost::beast::flat_buffer& held_;
};

}  // namespace frame
