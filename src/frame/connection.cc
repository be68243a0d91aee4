#include "frame/connection.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "frame/response.h"
#include "frame/server_notices.h"
#include "frame/service.h"

namespace frame {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;

namespace {

// An answer the connection gives by itself, before any handler: the head
// could not be read as a request.
std::string plain_error_answer(std::string_view status_line) {
  std::string text(status_line);
  std::string out = "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\n";
  out += "Date: ";
  out += current_http_date();
  out += "\r\n";
  out += "Content-Length: " + std::to_string(text.size()) + "\r\n";
  out += "Connection: close\r\n\r\n" + text;
  return out;
}

class connection final : public wire, public body_reader {
 public:
  connection(service& http, tcp::socket socket) : http_(http), socket_(std::move(socket)) {}

  void run() {
    // Answers go out in few writes that must not wait for the client's
    // delayed acknowledgement of the previous one.
    beast::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    peer_ = peer_text();
    while (serve_one_request()) {
    }
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // wire
  std::error_code send(std::string_view bytes) override {
    beast::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return ec;
  }

  // The prefix waits in the socket (MSG_MORE) for the file's first bytes,
  // so that both leave in the same packets; the kernel copies the file's
  // pages to the socket without them passing through this process.
  std::error_code send_file(std::string_view prefix, int fd, std::uint64_t offset,
                            std::uint64_t length, std::uint64_t& sent) override {
    sent = 0;
    if (std::error_code ec = send_more(prefix)) return ec;
    while (sent < length) {
      auto from = static_cast<off_t>(offset + sent);
      auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, 1u << 30));
      ssize_t n = ::sendfile(socket_.native_handle(), fd, &from, count);
      if (n > 0) {
        sent += static_cast<std::uint64_t>(n);
      } else if (n == 0) {
        break;  // The file ended early: the body is short.
      } else if (errno == EINTR) {
        continue;
      } else if (sent == 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file that the kernel cannot send from its pages is read instead.
        return wire::send_file({}, fd, offset, length, sent);
      } else {
        return {errno, std::system_category()};
      }
    }
    // Whatever still waits for more goes out when the connection closes,
    // which a short body always brings.
    return {};
  }

  bool close_after_answer() override {
    if (!parser_ || parser_->is_done()) return false;
    // The client waits for "100 Continue" before it sends the body: nothing
    // of the body is on the wire, and the connection cannot be reused.
    if (continue_expected_) return true;
    return !drain_body(unread_body_drain_limit);
  }

  // body_reader
  std::size_t read_some(char* data, std::size_t size, std::error_code& out) override {
    out.clear();
    if (!parser_ || parser_->is_done() || size == 0) return 0;
    send_continue_if_expected();
    auto& body = parser_->get().body();
    body.data = data;
    body.size = size;
    body.more = true;
    while (body.size == size && !parser_->is_done()) {
      beast::error_code ec;
      http::read_some(socket_, buffer_, *parser_, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        out = ec;
        break;
      }
    }
    return size - body.size;
  }

 private:
  // Reads, dispatches and answers one request. False when the connection
  // is to be closed.
  bool serve_one_request() {
    parser_.emplace();
    parser_->header_limit(request_head_limit);
    parser_->body_limit(boost::none);
    beast::error_code ec;
    std::size_t head_size = 0;
    try {
      head_size = http::read_header(socket_, buffer_, *parser_, ec);
    } catch (const std::length_error&) {
      // One header field longer than the parser can hold (64 KiB).
      ec = http::error::header_limit;
    }
    // The parser leaves the request line out of its own count.
    if (!ec && head_size > request_head_limit) ec = http::error::header_limit;
    if (ec) return answer_unreadable_request(ec);
    if (!well_formed(parser_->get())) {
      send(plain_error_answer("400 Bad Request"));
      return false;
    }

    std::unique_ptr<context> ctx = http_.contexts().take();
    ctx->reset(this);
    if (!fill_request(*ctx)) {
      http_.contexts().give_back(std::move(ctx));
      send(plain_error_answer("400 Bad Request"));
      return false;
    }
    http_.dispatch(*ctx);
    // The handling is over; the rest of the answer may still be buffered.
    if (query_has_semicolon(ctx->request().query)) print_semicolon_notice();
    std::error_code written = ctx->response().finish();
    bool keep_open = !written && !ctx->response().closes_connection();
    http_.contexts().give_back(std::move(ctx));
    parser_.reset();
    return keep_open;
  }

  // Writes all of `bytes`, telling the kernel that more follows at once.
  std::error_code send_more(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n =
          ::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_MORE | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {errno, std::system_category()};
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  bool answer_unreadable_request(const beast::error_code& ec) {
    if (ec == http::error::header_limit) {
      send(plain_error_answer("431 Request Header Fields Too Large"));
    } else if (ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message) {
      send(plain_error_answer("400 Bad Request"));
    }
    return false;
  }

  bool fill_request(context& ctx) {
    const auto& message = parser_->get();
    request& req = ctx.request();
    req.method = std::string(message.method_string());
    req.target = std::string(message.target());
    req.version = message.version() == 10 ? 10 : 11;
    for (const auto& f : message) req.header.insert(f.name_string(), f.value());
    req.peer = peer_;
    req.body = this;
    if (!split_target(req)) return false;

    continue_expected_ = false;
    if (auto expect = message.find(http::field::expect); expect != message.end()) {
      continue_expected_ = beast::iequals(expect->value(), "100-continue") && req.version >= 11;
    }
    response_target target;
    target.head_request = req.method == "HEAD";
    target.version = req.version;
    target.keep_alive = message.keep_alive();
    ctx.response().reset(this, target);
    return true;
  }

  // The target's path, percent-decoded, and its raw query. The target is a
  // path ("/getTasks?a=1", where "//x" is a path too), an absolute URL sent
  // to a proxy, or "*". The query is taken as sent: browsers and scripts
  // leave characters such as { } | " < > unescaped there.
  static bool split_target(request& req) {
    if (req.target == "*") {
      req.path = "*";
      return true;
    }
    if (!req.target.starts_with('/')) {
      auto parsed = urls::parse_absolute_uri(req.target);
      if (!parsed) return false;
      req.path = parsed->path();
      if (parsed->has_query()) req.query = std::string(parsed->encoded_query());
      return true;
    }
    std::string_view target = req.target;
    std::size_t mark = target.find('?');
    auto path = urls::make_pct_string_view(target.substr(0, mark));
    if (!path) return false;  // a "%" not followed by two hex digits
    req.path = path->decode();
    if (mark != std::string_view::npos) req.query = std::string(target.substr(mark + 1));
    return true;
  }

  // What HTTP/1.1 requires of every request before it is served: one Host
  // field (RFC 9112, 3.2), and no transfer coding but chunked, since a body in
  // another coding cannot be delimited and its bytes would be read as the
  // next request.
  static bool well_formed(const http::request_parser<http::buffer_body>::value_type& message) {
    auto hosts = message.equal_range(http::field::host);
    std::size_t host_count = static_cast<std::size_t>(std::distance(hosts.first, hosts.second));
    if (host_count > 1) return false;
    if (message.version() >= 11 && host_count == 0) return false;
    auto codings = message.equal_range(http::field::transfer_encoding);
    std::size_t coding_count = static_cast<std::size_t>(std::distance(codings.first, codings.second));
    if (coding_count == 0) return true;
    if (coding_count > 1) return false;
    std::string_view value = codings.first->value();
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return beast::iequals(value, "chunked");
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

  std::string peer_text() const {
    beast::error_code ec;
    tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (ec) return {};
    std::string host = peer.address().to_string();
    if (peer.address().is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(peer.port());
  }

  service& http_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  bool continue_expected_ = false;
  std::string peer_;
};

}  // namespace

void serve_connection(service& http, tcp::socket socket) {
  try {
    connection(http, std::move(socket)).run();
  } catch (const std::exception&) {
    // A connection that fails in a way nobody can answer ends alone; the
    // service and the other connections go on.
  }
}

}  // namespace frame
