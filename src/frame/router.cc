/*
 * Keeps an ordered route table and finds the handler chain for a request. Adding a route copies
 * the standing layers registered so far and puts the handler last, so layers must be registered
 * before the routes they are to wrap. Lookup scans the table from the front and the first match
 * wins, so registration order decides between overlapping routes.
 */
#include "frame/router.h"

#include <boost/stacktrace/frame.hpp>

#include "frame/debug_messages.h"
#include "frame/run_mode.h"

namespace frame {

std::string function_name(handler fn) {
  boost::stacktrace::frame frame(reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(fn));
  std::string name = frame.name();
  if (name.empty()) return "???";
  // Drop the parameter list of a demangled name: "app::login(frame::context&)".
  if (std::size_t paren = name.find('('); paren != std::string::npos) name.resize(paren);
  return name;
}

void router::use(handler layer) { standing_.push_back(layer); }

void router::add(std::string method, std::string path, handler route_handler) {
  route r;
  r.method = std::move(method);
  r.chain = standing_;
  r.chain.push_back(route_handler);
  // Naming the handler reads debug information: only when it is printed.
  if (in_debug_mode()) {
    print_route_listing(r.method, path, function_name(route_handler), r.chain.size());
  }
  if (std::size_t star = path.rfind("/*"); star != std::string::npos) {
    r.catch_all = true;
    path.resize(star + 1);
  }
  r.path = std::move(path);
  routes_.push_back(std::move(r));
}

std::optional<route_match> router::find(std::string_view method, std::string_view path) const {
  for (const route& r : routes_) {
    if (r.method != method) continue;
    // The match points at the chain inside the table, so it must not outlive the route.
    if (!r.catch_all && r.path == path) return route_match{&r.chain, {}};
    if (r.catch_all && path.starts_with(r.path)) {
      // The rest keeps its leading "/": "/frontend/a.css" gives "/a.css".
      return route_match{&r.chain, std::string(path.substr(r.path.size() - 1))};
    }
  }
  return std::nullopt;
}

bool router::only_trailing_slash_differs(std::string_view method, std::string_view path) const {
  if (find(method, path)) return false;
  std::string other(path);
  if (other.size() > 1 && other.ends_with('/')) {
    other.pop_back();
  } else {
    other += '/';
  }
  // With a catch-all stored as "/frontend/", the path "/frontend" gives true.
  return find(method, other).has_value();
}

}  // namespace frame
