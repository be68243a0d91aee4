// The response of one request: the response state (recorded status, whether
// the head was sent, body bytes written) and the buffered writer that puts it
// on the wire.
//
// "Sending the head" commits the status and the header fields; the bytes go
// on the wire later: when the whole answer fits in the 2048-byte response
// buffer it leaves at finish() with Content-Length, otherwise the head leaves
// with the first full buffer and the body follows chunked (or, to an
// HTTP/1.0 client, delimited by closing the connection). Header fields set
// after the head was sent are ignored. When no Content-Type was set and the
// body is not empty, one is derived from the body's first bytes.
//
// One response belongs to one connection thread; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/beast/http/fields.hpp>

namespace frame {

// The connection side that a response writes through.
class wire {
 public:
  virtual ~wire() = default;
  // Writes all of `bytes` to the client.
  virtual std::error_code send(std::string_view bytes) = 0;
  // Called once, just before the response head goes on the wire. Deals with
  // any unread rest of the request body and answers whether the connection
  // must be closed after this answer.
  virtual bool close_after_answer() = 0;
  // Writes `prefix`, then `length` bytes of the open file `fd` from `offset`
  // (its file offset stays where it was), and sets `sent` to the file bytes
  // written: fewer than `length` when the file ends early or cannot be read.
  // Returns the error of a failed write to the client. This version reads
  // the file into memory piece by piece; a wire that can hand file bytes to
  // the client without copying them overrides it.
  virtual std::error_code send_file(std::string_view prefix, int fd, std::uint64_t offset,
                                    std::uint64_t length, std::uint64_t& sent);
};

// What the response needs to know of its request.
struct response_target {
  bool head_request = false;  // HEAD: the head alone goes out
  int version = 11;           // 10 or 11
  bool keep_alive = true;     // the client allows a persistent connection
};

class response {
 public:
  static constexpr std::size_t buffer_size = 2048;
  // A write longer than this goes to the wire from the caller's bytes, with
  // the same bytes on the wire as through the buffer: a long answer is not
  // held twice over.
  static constexpr std::size_t long_write_size = 64 * 1024;

  // Makes the response fresh for a new request written through `out`.
  void reset(wire* out, response_target target);

  int status() const { return status_; }
  // Records `code` while the head is not sent; ignores a code of 0 or less,
  // one equal to the recorded status, or any once the answer is sealed.
  // Returns false when the code was refused because the head had already
  // been sent.
  bool set_status(int code);
  bool head_sent() const { return head_sent_; }
  // Sends the head with the recorded status unless it was sent already.
  void send_head();

  // The header fields; changes after the head was sent have no effect.
  boost::beast::http::fields& header() { return header_; }

  // Declares, before the head is sent, that the body will be exactly `length`
  // bytes. The head then carries that Content-Length (a HEAD answer too, which
  // still sends no body) and the body goes out as written, never chunked, so
  // a long body streams through the buffer in pieces. A write that would pass
  // the length fails with std::errc::value_too_large and sends nothing; a body
  // that ends short of it at finish() makes the connection close after the
  // answer, the only way left to tell the client that the answer is cut. No
  // effect once the head was sent or for a status that forbids a body.
  void announce_length(std::uint64_t length);

  // Writes body bytes (sending the head first if needed).
  std::error_code write(std::string_view bytes);

  // True when `length` bytes of a file may go out through write_file(): a
  // length was announced and has room for them, the body is sent (no HEAD,
  // a status with a body), and they would not fit in the buffer beside what
  // it holds, so write() would not have kept them either. Before the head is
  // sent it must carry a Content-Type, as nothing is sniffed from a file
  // body sent this way.
  bool takes_file_body(std::uint64_t length) const;
  // Writes `length` bytes of the open file `fd` from `offset` as body bytes,
  // through wire::send_file(): the same bytes on the wire as write() of them,
  // without copying them through this process. Only when
  // takes_file_body(length). `sent` is set to the bytes written, fewer than
  // `length` when the file ended early; the body is then short.
  std::error_code write_file(int fd, std::uint64_t offset, std::uint64_t length,
                             std::uint64_t& sent);
  std::size_t body_bytes() const { return body_bytes_; }
  // Of those, the bytes that went out through write_file().
  std::size_t file_body_bytes() const { return file_body_bytes_; }

  // Sends the head if it was not sent and closes the answer to the rest of
  // the request's handling: from then on set_status() and write() accept
  // and drop what they are given (the frame has answered in the handler's
  // place). finish() still puts the answer on the wire.
  void seal();
  bool sealed() const { return sealed_; }

  // Ends the answer: sends the head if it was not sent, then whatever the
  // buffer holds, then the end of a chunked body.
  std::error_code finish();
  // True once the head on the wire announced that the connection closes.
  bool closes_connection() const { return close_; }

 private:
  // Sends the head of a complete answer together with its body.
  std::error_code put_head_on_wire_with_body();
  // Settles the framing (length, chunks or close) and gives the head's text.
  std::string settle_head(bool body_complete);
  // Writes a piece longer than long_write_size without copying it.
  std::error_code write_long(std::string_view bytes);
  // Sends `prefix` (the head, when it goes out now), what the buffer holds
  // and then `tail`, as one chunk where the body is chunked; in one write
  // when there is no tail. `last` ends a chunked body as well.
  std::error_code flush_buffer(bool last, std::string prefix = {}, std::string_view tail = {});
  std::string head_text(bool body_complete);
  // True when a length was announced and the body that finishes falls short.
  bool body_short_of_announced() const;

  wire* wire_ = nullptr;
  response_target target_;
  int status_ = 200;
  bool head_sent_ = false;
  boost::beast::http::fields header_;
  boost::beast::http::fields committed_header_;
  std::size_t body_bytes_ = 0;
  std::size_t file_body_bytes_ = 0;
  bool length_announced_ = false;
  std::uint64_t announced_length_ = 0;
  std::string buffer_;
  bool on_wire_ = false;
  bool chunked_ = false;
  bool close_ = false;
  bool sealed_ = false;
  std::error_code error_;  // the first failed send; later writes fail alike
};

// True for the statuses whose answers carry no body: 1xx, 204 and 304.
bool status_forbids_body(int code);

// The reason phrase of a status code, such as "Not Found".
std::string_view reason_phrase(int code);

// A point in time in the HTTP date format (IMF-fixdate, GMT). Safe from any
// thread; each thread keeps the text of the last time it formatted.
std::string http_date(std::time_t when);

// The current second in the HTTP date format, the value of the Date field:
// formatted once per second by each thread. The text stays valid until the
// thread's next call.
std::string_view current_http_date();

}  // namespace frame
