// One client connection over any byte stream: reads its requests one after
// another, runs each through the route table, and writes the answers, until
// the client or the service ends it. The stream is a Beast SyncReadStream and
// SyncWriteStream; the service's instance is the TCP socket (connection.h),
// which adds the socket's own ways of sending files. Runs on the
// connection's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "frame/console/server_notices.h"
#include "frame/http/body_limit.h"
#include "frame/http/body_reader.h"
#include "frame/http/chunk_line_guard.h"
#include "frame/http/context.h"
#include "frame/http/memory_return.h"
#include "frame/http/request_head.h"
#include "frame/http/response.h"
#include "frame/http/router.h"

namespace frame {

// Limits of a request.
inline constexpr std::size_t request_head_limit = (1u << 20) + 4096;
inline constexpr std::size_t unread_body_drain_limit = 256 * 1024;

template <class Stream>
class stream_connection : public wire, public body_reader {
 public:
  // `routes` and `contexts` must outlive the connection and are shared by
  // every connection; `peer` ("host:port") is the client as requests name it.
  stream_connection(const router& routes, context_pool& contexts, Stream& stream, std::string peer)
      : routes_(routes), contexts_(contexts), stream_(stream), peer_(std::move(peer)) {}

  // Serves requests until one of them ends the connection: the client closed
  // or sent what cannot be read as a request, a read or write failed, or an
  // answer closed the connection. Closing the stream is the caller's.
  void serve() {
    while (serve_one_request()) {
    }
  }

  // wire
  std::error_code send(std::string_view bytes) override {
    boost::beast::error_code ec;
    boost::asio::write(stream_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return ec;
  }

  bool close_after_answer() override {
    // The rest of a body over the limit is not read.
    if (body_refused_) return true;
    if (!parser_ || parser_->is_done()) return false;
    // The client waits for "100 Continue" before it sends the body: nothing
    // of the body is on the wire, and the connection cannot be reused.
    if (continue_expected_) return true;
    return !drain_body(unread_body_drain_limit);
  }

  // body_reader
  std::size_t read_some(char* data, std::size_t size, std::error_code& out) override {
    out.clear();
    if (body_refused_) {
      out = body_too_large_error();
      return 0;
    }
    if (!parser_ || parser_->is_done() || size == 0) return 0;
    send_continue_if_expected();
    auto& body = parser_->get().body();
    body.data = data;
    body.size = size;
    body.more = true;
    while (body.size == size && !parser_->is_done()) {
      boost::beast::error_code ec = read_body_bytes();
      if (ec == boost::beast::http::error::need_buffer) ec = {};
      if (ec) {
        out = ec;
        break;
      }
    }
    const std::size_t count = size - body.size;
    body_bytes_read_ += count;
    if (body_limit() && body_bytes_read_ > *body_limit()) {
      body_refused_ = true;
      out = body_too_large_error();
      return 0;
    }
    return count;
  }

  bool passed_limit() const override { return body_refused_; }

 protected:
  Stream& stream() { return stream_; }

 private:
  using parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  // Reads, dispatches and answers one request. False when the connection
  // is to be closed.
  bool serve_one_request() {
    parser_.emplace();
    parser_->header_limit(request_head_limit);
    parser_->body_limit(boost::none);
    body_bytes_read_ = 0;
    body_refused_ = false;
    if (boost::beast::error_code ec = read_head()) {
      if (auto status = unreadable_head_status(ec)) send(plain_error_answer(*status));
      return false;
    }
    if (!well_formed(parser_->get())) {
      send(plain_error_answer("400 Bad Request"));
      return false;
    }

    std::unique_ptr<context> ctx = contexts_.take();
    ctx->reset(this);
    if (!start_request(*ctx)) {
      contexts_.give_back(std::move(ctx));
      send(plain_error_answer("400 Bad Request"));
      return false;
    }
    if (announces_body_over_limit()) {
      body_refused_ = true;
      routes_.answer_with(*ctx, answer_body_too_large);
    } else {
      routes_.dispatch(*ctx);
    }
    // The handling is over; the rest of the answer may still be buffered.
    if (query_has_semicolon(ctx->request().query)) print_semicolon_notice();
    std::error_code written = ctx->response().finish();
    bool keep_open = !written && !ctx->response().closes_connection();
    // Bytes held in memory: a file's bytes go from the kernel's pages.
    const response& answer = ctx->response();
    const std::uint64_t request_bytes =
        body_bytes_read_ + answer.body_bytes() - answer.file_body_bytes();
    contexts_.give_back(std::move(ctx));
    parser_.reset();
    // Whatever the request held is freed by now.
    if (request_bytes >= large_request_bytes) return_free_memory();
    return keep_open;
  }

  // True when the head's Content-Length passes the limit on request bodies.
  bool announces_body_over_limit() const {
    auto length = parser_->content_length();
    return body_limit() && length && *length > *body_limit();
  }

  boost::beast::error_code read_head() {
    boost::beast::error_code ec;
    std::size_t head_size = 0;
    try {
      head_size = boost::beast::http::read_header(stream_, buffer_, *parser_, ec);
    } catch (const std::length_error&) {
      // One header field longer than the parser can hold (64 KiB).
      return boost::beast::http::error::header_limit;
    }
    // The parser leaves the request line out of its own count.
    if (!ec && head_size > request_head_limit) ec = boost::beast::http::error::header_limit;
    return ec;
  }

  // Moves body bytes into the parser's body buffer.
  boost::beast::error_code read_body_bytes() {
    boost::beast::error_code ec;
    if (parser_->chunked()) {
      chunk_line_guard<Stream> guarded(stream_, buffer_);
      boost::beast::http::read_some(guarded, buffer_, *parser_, ec);
    } else {
      boost::beast::http::read_some(stream_, buffer_, *parser_, ec);
    }
    return ec;
  }

  // Makes the context's request and response those of the parsed head.
  // False when the target cannot be read.
  bool start_request(context& ctx) {
    const parsed_request& head = parser_->get();
    request& req = ctx.request();
    if (!read_request_head(head, req)) return false;
    req.peer = peer_;
    req.body = this;
    continue_expected_ = expects_continue(head);
    ctx.response().reset(this, response_target_of(head));
    return true;
  }

  void send_continue_if_expected() {
    if (!continue_expected_) return;
    continue_expected_ = false;
    send("HTTP/1.1 100 Continue\r\n\r\n");
  }

  // Reads and discards at most `limit` bytes of the rest of the body. True
  // when the body ended within them.
  bool drain_body(std::size_t limit) {
    char scratch[16 * 1024];
    std::size_t total = 0;
    while (!parser_->is_done()) {
      std::error_code ec;
      total += read_some(scratch, sizeof scratch, ec);
      if (ec || total > limit) return false;
    }
    return true;
  }

  const router& routes_;
  context_pool& contexts_;
  Stream& stream_;
  std::string peer_;
  boost::beast::flat_buffer buffer_;
  std::optional<parser> parser_;
  bool continue_expected_ = false;
  std::uint64_t body_bytes_read_ = 0;  // of the current request's body
  bool body_refused_ = false;          // it passed the limit on request bodies
};

}  // namespace frame
