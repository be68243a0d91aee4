// The HTTP layer as the program sees it: the route table with its two
// standing layers (access log, then recovery), the dispatch of each request,
// and the listener. Each connection is served on a thread of its own; the
// requests of one connection one after another.
//
// Build it and add every route during start-up, then call listen_and_serve()
// once; routes and settings are read-only from then on.
#pragma once

#include <string>
#include <string_view>

#include "frame/http/context.h"
#include "frame/http/router.h"
#include "frame/server/settings.h"
#include "text/status.h"

namespace frame {

class service {
 public:
  // Attaches the access-log and recovery layers, to listen on the settings'
  // host and port. In debug mode prints the start-up warnings.
  explicit service(const settings& given);

  // Registers a route (and, in debug mode, prints its listing line).
  void add_route(std::string method, std::string path, handler route_handler);

  // Opens a listener on the port (on 0.0.0.0, dual-stack where the system allows)
  // and serves until accepting fails for good. Always ends in a failure: the
  // error that ended serving, already reported on standard error in every
  // mode (debug mode: "[<tag>-debug] [ERROR] <error>"; release and test
  // mode: the listening-failure notice of server_notices.h). In debug mode
  // first prints the trusted-proxies warning (only when the trusted proxy
  // ranges hold every address) and the listening notice. Each temporary
  // accept failure is noted on standard error in every mode.
  text::status listen_and_serve();

  const router& routes() const { return routes_; }
  context_pool& contexts() { return contexts_; }

 private:
  const std::string listen_address_;  // "0.0.0.0:8080", as notices name it
  const unsigned short port_;
  router routes_;
  context_pool contexts_;
};

}  // namespace frame
