// One client connection of the service: the connection loop of
// stream_connection.h over a TCP socket. Runs on the connection's own thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "frame/http/context.h"
#include "frame/http/router.h"

namespace frame {

// Serves `socket` until the connection ends, dispatching each request through
// `routes` with a context taken from `contexts`. Both must outlive the
// connection and are shared by every connection. Never throws.
void serve_connection(const router& routes, context_pool& contexts,
                      boost::asio::ip::tcp::socket socket);

}  // namespace frame
