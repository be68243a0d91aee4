#include "frame/server/service.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "frame/console/console.h"
#include "frame/console/debug_messages.h"
#include "frame/console/run_mode.h"
#include "frame/console/server_notices.h"
#include "frame/server/detached_thread.h"
#include "frame/http/connection.h"
#include "frame/log/access_log.h"
#include "frame/log/client_address.h"
#include "frame/log/recovery.h"
#include "text/ascii.h"

namespace frame {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// System error texts in the lower-case form the console shows them in.
std::string reason(std::string message) {
  return text::with_small_first_letter(std::move(message));
}

std::string reason(const boost::system::error_code& ec) { return reason(ec.message()); }

// Opens the listening socket: on [::] accepting IPv4-mapped connections too
// where the system allows it, otherwise on 0.0.0.0.
text::status open_listener(tcp::acceptor& acceptor, std::string_view listen_address,
                           unsigned short listen_port) {
  const auto failed = [listen_address](std::string_view call, const boost::system::error_code& ec) {
    return text::status::failure("listen tcp " + std::string(listen_address) + ": " +
                                 std::string(call) + ": " + reason(ec));
  };
  boost::system::error_code ec;
  for (tcp protocol : {tcp::v6(), tcp::v4()}) {
    ec = {};
    acceptor.open(protocol, ec);
    if (ec) continue;
    if (protocol == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      acceptor.close();
      continue;
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(tcp::endpoint(protocol, listen_port), ec);
    if (ec) return failed("bind", ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen", ec);
    return {};
  }
  return failed("socket", ec);
}

// Accept errors that pass: the process is out of descriptors or memory for
// a moment, or a client gave up while it waited in the queue.
bool temporary_accept_error(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EAGAIN:
    case ETIMEDOUT:
    case EPROTO:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

bool interrupted(const boost::system::error_code& ec) {
  return ec.value() == EINTR && ec.category() == boost::system::system_category();
}

// "[::]:8080" or "0.0.0.0:8080": the listener as the notices name it.
std::string endpoint_text(const tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  tcp::endpoint local = acceptor.local_endpoint(ec);
  std::string host = local.address().to_string();
  if (local.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(local.port());
}

// Notes that a connection could not be started because of `error` and waits
// before the next try: 5 ms after a first failure, twice the `last` wait
// after each further one in a row, at most 1 s. Returns the wait, the `last`
// of the next failure.
std::chrono::milliseconds back_off(std::string_view error, std::chrono::milliseconds last) {
  using std::chrono::milliseconds;
  milliseconds delay = last.count() == 0 ? milliseconds(5) : std::min(last * 2, milliseconds(1000));
  print_accept_error_notice(error, delay);
  std::this_thread::sleep_for(delay);
  return delay;
}

// Accepts connections and gives each a thread of its own. A temporary
// failure to accept one, or to start its thread (a limit on processes or
// memory; that connection is closed), is noted and followed by a back-off,
// so that a limit does not become a busy loop; connections already open go
// on meanwhile. Returns only with the failure that ends it.
text::status accept_loop(service& http, tcp::acceptor& acceptor, asio::io_context& io) {
  const std::string listener = "accept tcp " + endpoint_text(acceptor) + ": ";
  std::chrono::milliseconds delay{0};  // the last back-off; 0 once a connection has its thread
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (interrupted(ec)) continue;  // a signal, not a failure: accept again at once
    if (ec) {
      std::string error = listener + "accept4: " + reason(ec);
      if (!temporary_accept_error(ec)) return text::status::failure(error);
      delay = back_off(error, delay);
      continue;
    }
    const router& routes = http.routes();
    context_pool& contexts = http.contexts();
    int failed = start_detached_thread(
        [&routes, &contexts, socket = std::move(socket)]() mutable {
          serve_connection(routes, contexts, std::move(socket));
        });
    if (failed == 0) {
      delay = std::chrono::milliseconds(0);
    } else {
      // The connection closes with its socket, which the thread that could
      // not start took along.
      delay = back_off(listener + "pthread_create: " +
                           reason(std::error_code(failed, std::generic_category()).message()),
                       delay);
    }
  }
}

// Every mode says why serving ended, so that an operator who sees the
// process gone also sees the reason.
void report_listening_failure(const text::status& failure) {
  if (in_debug_mode()) {
    write_stderr(debug_prefix() + "[ERROR] " + failure.text() + "\n");
  } else {
    print_listening_failure_notice(failure.text());
  }
}

}  // namespace

service::service(const settings& given)
    : listen_address_(std::string(given.listen_host) + ":" + std::to_string(given.port)),
      port_(given.port) {
  print_startup_warnings();
  init_access_log();
  routes_.use(access_log_layer);
  routes_.use(recovery_layer);
}

void service::add_route(std::string method, std::string path, handler route_handler) {
  routes_.add(std::move(method), std::move(path), route_handler);
}

text::status service::listen_and_serve() {
  if (trusts_every_proxy(trusted_proxy_ranges())) print_trusted_proxies_warning();
  print_listening_notice(listen_address_);
  asio::io_context io;
  tcp::acceptor acceptor(io);
  text::status served = open_listener(acceptor, listen_address_, port_);
  if (served.ok()) served = accept_loop(*this, acceptor, io);
  report_listening_failure(served);
  return served;
}

}  // namespace frame
