/*
 * Turns what a handler writes into an HTTP answer, holding back the start of the body so that a
 * short answer leaves whole, with its Content-Length, in one write. Two flags mark the progress:
 * head_sent_ freezes the status and header fields, while on_wire_ is set later, when settle_head()
 * picks the framing and renders the head. From then on the body goes out through flush_buffer(),
 * plain or chunked, or from a file through write_file(). A failed send stays in error_ and stops
 * further output. finish() comes last, as it sends what is still buffered and ends a chunked body.
 */
#include "frame/http/response.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

#include <boost/beast/http/status.hpp>

#include "frame/console/second_text_cache.h"
#include "frame/http/sniff.h"

namespace frame {
namespace http = boost::beast::http;

namespace {

constexpr std::size_t file_piece_size = 32 * 1024;

std::string format_http_date(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[40];
  std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(text, n);
}

// Header fields that the writer itself decides.
bool managed_by_writer(http::field name) {
  return name == http::field::content_length || name == http::field::transfer_encoding ||
         name == http::field::connection;
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out += ": ";
  out.append(value);
  out += "\r\n";
}

std::error_code body_not_allowed() {
  return std::make_error_code(std::errc::operation_not_permitted);
}

}  // namespace

bool status_forbids_body(int code) {
  return (code >= 100 && code < 200) || code == 204 || code == 304;
}

std::string_view reason_phrase(int code) {
  std::string_view reason = http::obsolete_reason(static_cast<http::status>(code));
  // A code without a known phrase gets an empty one; the status line is still valid with nothing
  // after the space.
  return reason == "<unknown-status>" ? std::string_view{} : reason;
}

std::string http_date(std::time_t when) {
  // A file's Last-Modified: the same few times again and again.
  thread_local second_text_cache dates(&format_http_date);
  return dates.text_of(when);
}

std::string_view current_http_date() {
  // Each thread has its own cache, so no lock is needed.
  thread_local second_text_cache dates(&format_http_date);
  return dates.text_of(std::time(nullptr));
}

std::error_code wire::send_file(std::string_view prefix, int fd, std::uint64_t offset,
                                std::uint64_t length, std::uint64_t& sent) {
  sent = 0;
  std::string out(prefix);
  auto piece_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_piece_size, length));
  auto piece = std::make_unique_for_overwrite<char[]>(piece_size);
  while (sent < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, length - sent));
    ssize_t n = ::pread(fd, piece.get(), want, static_cast<off_t>(offset + sent));
    if (n < 0 && errno == EINTR) continue;
    // A file that ends early stops the copy without an error; the caller learns of it from `sent`
    // being below `length`.
    if (n <= 0) break;
    out.append(piece.get(), static_cast<std::size_t>(n));
    // The first piece leaves together with the prefix. A piece is added to `sent` only after its
    // send succeeded.
    if (std::error_code ec = send(out)) return ec;
    out.clear();
    sent += static_cast<std::uint64_t>(n);
  }
  // Reached with bytes only when no piece was read, so that the prefix still goes out.
  if (!out.empty()) return send(out);
  return {};
}

void response::reset(wire* out, response_target target) {
  wire_ = out;
  target_ = target;
  status_ = 200;
  head_sent_ = false;
  header_.clear();
  committed_header_.clear();
  body_bytes_ = 0;
  file_body_bytes_ = 0;
  length_announced_ = false;
  announced_length_ = 0;
  buffer_.clear();
  on_wire_ = false;
  chunked_ = false;
  close_ = false;
  sealed_ = false;
  error_ = {};
}

bool response::set_status(int code) {
  // These calls change nothing but count as accepted, so the caller prints no override warning for
  // them.
  if (code <= 0 || code == status_ || sealed_) return true;
  if (head_sent_) return false;
  status_ = code;
  return true;
}

void response::send_head() {
  if (head_sent_) return;
  // The head is only fixed here, not sent: it reaches the wire with the first flush or with
  // finish().
  head_sent_ = true;
  // Moved, not copied: later changes to header() are ignored anyway.
  committed_header_ = std::move(header_);
  // A moved-from container has no promised content, so it is emptied explicitly.
  header_.clear();
}

void response::announce_length(std::uint64_t length) {
  if (head_sent_) return;
  length_announced_ = true;
  announced_length_ = length;
}

bool response::body_short_of_announced() const {
  // An answer that may carry no body is never short, whatever length it announced.
  return length_announced_ && !target_.head_request && !status_forbids_body(status_) &&
         body_bytes_ < announced_length_;
}

void response::seal() {
  send_head();
  sealed_ = true;
}

std::error_code response::write(std::string_view bytes) {
  if (sealed_) return {};
  send_head();
  if (status_forbids_body(status_)) return body_not_allowed();
  if (error_) return error_;
  // The subtraction cannot wrap, because body_bytes_ never passes the announced length. With 10
  // announced and 8 written, a write of 3 is refused whole.
  if (length_announced_ && bytes.size() > announced_length_ - body_bytes_) {
    return std::make_error_code(std::errc::value_too_large);
  }
  body_bytes_ += bytes.size();
  // The bytes of a HEAD answer are counted but dropped once the head is out; before that they are
  // buffered, as the head may take its length and Content-Type from them.
  if (on_wire_ && target_.head_request) return {};
  if (bytes.size() > long_write_size) return write_long(bytes);
  buffer_.append(bytes);
  if (!on_wire_) {
    // A body that just fills the buffer still waits, since finish() may follow and can then give
    // its exact length.
    if (buffer_.size() <= buffer_size) return {};
    // The head and the first part of the body leave in one write.
    return flush_buffer(/*last=*/false, settle_head(/*body_complete=*/false));
  }
  if (buffer_.size() >= buffer_size) return flush_buffer(/*last=*/false);
  return {};
}

// The bytes on the wire are those of appending the piece to the buffer and
// sending it, one chunk where the body is chunked; only the piece itself is
// sent from where it is. Its start goes through the buffer, where the head
// finds the body's first bytes to derive a Content-Type from.
std::error_code response::write_long(std::string_view bytes) {
  const std::size_t start = std::min(bytes.size(), buffer_size);
  buffer_.append(bytes.substr(0, start));
  bytes.remove_prefix(start);
  std::string head = on_wire_ ? std::string() : settle_head(/*body_complete=*/false);
  return flush_buffer(/*last=*/false, std::move(head), bytes);
}

bool response::takes_file_body(std::uint64_t length) const {
  // File bytes go out without chunk framing, so only an announced length can delimit them.
  if (!length_announced_ || target_.head_request || status_forbids_body(status_) || error_ ||
      sealed_) {
    return false;
  }
  if (length == 0 || length > announced_length_ - body_bytes_) return false;
  if (on_wire_) return true;
  const auto& fields = head_sent_ ? committed_header_ : header_;
  // Before the head is out, a file that fits in the buffer is left to write(), which can join it
  // with the head. The handler must have named a Content-Type, because the file's bytes never pass
  // through the buffer to be sniffed.
  return buffer_.size() + length > buffer_size &&
         fields.find(http::field::content_type) != fields.end();
}

// Relies on takes_file_body() having just returned true for this length; neither the length nor an
// earlier error is checked again here.
std::error_code response::write_file(int fd, std::uint64_t offset, std::uint64_t length,
                                     std::uint64_t& sent) {
  send_head();
  // What write() would have sent before these bytes: the head, the first
  // time, and whatever the buffer holds.
  std::string prefix = on_wire_ ? std::string() : settle_head(/*body_complete=*/false);
  prefix += buffer_;
  buffer_.clear();
  error_ = wire_->send_file(prefix, fd, offset, length, sent);
  // A short file is counted as far as it went, so finish() can still see that the body falls
  // short.
  body_bytes_ += sent;
  file_body_bytes_ += sent;
  return error_;
}

std::error_code response::finish() {
  send_head();
  if (error_) return error_;
  if (!on_wire_) return put_head_on_wire_with_body();
  // The announced length is already with the client, so only closing the connection can show that
  // the rest will not come.
  if (body_short_of_announced()) close_ = true;
  return flush_buffer(/*last=*/true);
}

std::error_code response::put_head_on_wire_with_body() {
  std::string out = settle_head(/*body_complete=*/true);
  // The head was made while the buffer was full, so a HEAD answer can state the length of the body
  // it omits here.
  if (!target_.head_request && !status_forbids_body(status_)) out += buffer_;
  buffer_.clear();
  error_ = wire_->send(out);
  return error_;
}

std::string response::settle_head(bool body_complete) {
  // Must run once per answer and before the buffer is cleared. close_ and chunked_ are settled
  // first because head_text() writes them into the head.
  on_wire_ = true;
  close_ = wire_->close_after_answer() || !target_.keep_alive;
  if (body_complete && body_short_of_announced()) close_ = true;
  // Without a known length, only the end of the connection delimits a long
  // body for an HTTP/1.0 client, and chunking does for HTTP/1.1.
  if (!body_complete && !length_announced_ && target_.version < 11) close_ = true;
  chunked_ = !body_complete && !length_announced_ && target_.version >= 11 && !target_.head_request;
  return head_text(body_complete);
}

std::error_code response::flush_buffer(bool last, std::string prefix, std::string_view tail) {
  std::string out = std::move(prefix);
  std::string after_tail;
  if (target_.head_request) {
    // A HEAD answer has no body to send.
    tail = {};
  } else if (chunked_) {
    // What ends the chunk, and the body, goes after the tail.
    std::string& ending = tail.empty() ? out : after_tail;
    // Buffer and tail form a single chunk with its size in hex: 4096 buffered bytes and a tail of
    // 12288 are announced as 4000. An empty chunk must not be written, since a size of 0 ends the
    // body.
    if (const std::size_t chunk = buffer_.size() + tail.size(); chunk != 0) {
      char size_line[32];
      int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk);
      out.append(size_line, static_cast<std::size_t>(n));
      out += buffer_;
      ending += "\r\n";
    }
    if (last) ending += "0\r\n\r\n";
  } else if (out.empty()) {
    // Swapping spares a copy when no head goes in front.
    out.swap(buffer_);
  } else {
    out += buffer_;
  }
  buffer_.clear();
  for (std::string_view piece : {std::string_view(out), tail, std::string_view(after_tail)}) {
    // After a failure the remaining pieces are skipped, as the client could not make sense of
    // bytes behind a gap.
    if (!error_ && !piece.empty()) error_ = wire_->send(piece);
  }
  return error_;
}

std::string response::head_text(bool body_complete) {
  std::string out = "HTTP/1.1 " + std::to_string(status_);
  out += ' ';
  out += reason_phrase(status_);
  out += "\r\n";

  bool has_date = false;
  bool has_content_type = false;
  for (const auto& f : committed_header_) {
    // A length that a handler sets as a header field is dropped here; only announce_length()
    // counts.
    if (managed_by_writer(f.name())) continue;
    if (status_ == 304 && f.name() == http::field::content_type) continue;
    has_date |= f.name() == http::field::date;
    has_content_type |= f.name() == http::field::content_type;
    append_field(out, f.name_string(), f.value());
  }
  // The sniffing needs the body's first bytes, so they must already be in the buffer.
  if (!has_content_type && !buffer_.empty() && status_ != 304) {
    append_field(out, "Content-Type", sniff_content_type(buffer_));
  }
  if (!has_date) append_field(out, "Date", current_http_date());

  // A handler may answer HEAD without writing the body; a length of 0 would then be a false
  // statement about the GET answer.
  bool empty_head_answer = target_.head_request && buffer_.empty();
  if (status_forbids_body(status_)) {
    // No length is announced.
  } else if (length_announced_) {
    append_field(out, "Content-Length", std::to_string(announced_length_));
  } else if (empty_head_answer) {
    // No length is known.
  } else if (body_complete) {
    // The buffer holds the whole body at this point, so its size is the length.
    append_field(out, "Content-Length", std::to_string(buffer_.size()));
  } else if (chunked_) {
    append_field(out, "Transfer-Encoding", "chunked");
  }

  // Only a departure from the version's default is stated: HTTP/1.1 keeps the connection open
  // unless told otherwise, HTTP/1.0 closes it.
  if (close_ && target_.version >= 11) {
    append_field(out, "Connection", "close");
  } else if (!close_ && target_.version < 11) {
    append_field(out, "Connection", "keep-alive");
  }
  out += "\r\n";
  return out;
}

}  // namespace frame
