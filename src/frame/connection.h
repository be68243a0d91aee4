// One client connection: reads its requests one after another, runs each
// through the service's dispatch, and writes the answers, until the client
// or the service closes it. Runs on the connection's own thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace frame {

class service;

// Serves `socket` until the connection ends. Never throws.
void serve_connection(service& http, boost::asio::ip::tcp::socket socket);

// Limits of a request.
inline constexpr std::size_t request_head_limit = (1u << 20) + 4096;
inline constexpr std::size_t unread_body_drain_limit = 256 * 1024;

}  // namespace frame
