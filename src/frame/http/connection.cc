#include "frame/http/connection.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>

#include "frame/http/stream_connection.h"

namespace frame {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The connection loop on a TCP socket, which hands static file bodies to the
// kernel instead of reading them through this process.
class socket_connection final : public stream_connection<tcp::socket> {
 public:
  using stream_connection::stream_connection;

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
      ssize_t n = ::sendfile(stream().native_handle(), fd, &from, count);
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

 private:
  // Writes all of `bytes`, telling the kernel that more follows at once.
  std::error_code send_more(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n =
          ::send(stream().native_handle(), bytes.data(), bytes.size(), MSG_MORE | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {errno, std::system_category()};
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
};

std::string peer_text(const tcp::socket& socket) {
  boost::system::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return {};
  std::string host = peer.address().to_string();
  if (peer.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(peer.port());
}

void serve_socket(const router& routes, context_pool& contexts, tcp::socket& socket) {
  // Answers go out in few writes that must not wait for the client's
  // delayed acknowledgement of the previous one.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket_connection(routes, contexts, socket, peer_text(socket)).serve();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

void serve_connection(const router& routes, context_pool& contexts, tcp::socket socket) {
  try {
    serve_socket(routes, contexts, socket);
  } catch (const std::exception&) {
    // A connection that fails in a way nobody can answer ends alone; the
    // service and the other connections go on.
  }
}

}  // namespace frame
