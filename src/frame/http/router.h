// The route table: routes by method and path, each with its handler chain
// (the standing layers, then the route's handler).
//
// Paths match exactly, with no cleaning and no case folding; a path ending
// in "/*name" matches its prefix followed by any rest, the empty rest
// included, and hands the rest (with its leading "/") to the handler as the
// catch-all value. A path registered for one method is not found for
// another: there is no 405 answer, and HEAD is not answered by GET routes.
//
// Routes are added during start-up only; afterwards the table is read-only
// and safe to read from many threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/http/context.h"

namespace frame {

struct route_match {
  const std::vector<handler>* chain;
  std::string catch_all;
};

class router {
 public:
  // Adds a standing layer: it heads the chain of every route added later and
  // runs for unregistered routes too.
  void use(handler layer);

  // Adds a route. In debug mode prints its line of the route listing, naming
  // the handler by its qualified function name.
  void add(std::string method, std::string path, handler route_handler);

  std::optional<route_match> find(std::string_view method, std::string_view path) const;

  // True when `path` has no route for `method` but would have one with its
  // trailing slash removed (a path longer than "/") or with one added.
  bool only_trailing_slash_differs(std::string_view method, std::string_view path) const;

  // Runs one parsed request: its route's chain; for a path that has a route
  // only with or without a trailing slash, the redirect to it; for any other
  // path the standing layers and then, when nothing was sent, "404 page not
  // found" in plain text.
  void dispatch(context& ctx) const;

  // Runs the standing layers with `answer` in place of a route's handler,
  // whatever the request's route: for an answer the frame gives by itself,
  // logged like every other.
  void answer_with(context& ctx, handler answer) const;

 private:
  struct route {
    std::string method;
    std::string path;        // exact path, or the prefix before "*name"
    bool catch_all = false;  // the path ends with "/*name"
    std::vector<handler> chain;
  };

  std::vector<handler> standing_;
  std::vector<route> routes_;
};

// The qualified name of a function, such as "app::login", from the binary's
// debug information; "???" when it has none.
std::string function_name(handler fn);

}  // namespace frame
