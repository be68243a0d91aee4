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

#include "frame/context.h"
#include "frame/router.h"

namespace frame {

class service {
 public:
  // Attaches the access-log and recovery layers. In debug mode prints the
  // start-up warnings.
  service();

  // Registers a route (and, in debug mode, prints its listing line).
  void add_route(std::string method, std::string path, handler route_handler);

  // Opens a listener on 0.0.0.0:8080 (dual-stack where the system allows)
  // and serves until accepting fails for good. Returns the error that ended
  // serving, already reported on standard error in debug mode. In debug mode
  // first prints the trusted-proxies warning (only when the trusted proxy
  // ranges hold every address) and the listening notice. Each temporary
  // accept failure is noted on standard error in every mode.
  std::string listen_and_serve();

  // Runs one parsed request through the route table (used by connections).
  void dispatch(context& ctx) const;

  context_pool& contexts() { return contexts_; }

 private:
  router routes_;
  context_pool contexts_;
};

}  // namespace frame
