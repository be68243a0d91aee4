/*
 * Builds a handler chain for each route at registration and picks one for each request. find()
 * scans the table in registration order, and dispatch() gives the context a pointer to the chosen
 * chain, not a copy, so the table must stay unchanged while requests run. The slash check and the
 * 404 answer come into play only after find() has failed.
 */
#include "frame/http/router.h"

#include <boost/stacktrace/frame.hpp>

#include "frame/console/debug_messages.h"
#include "frame/console/run_mode.h"
#include "frame/http/redirect.h"

namespace frame {

namespace {

constexpr std::string_view not_found_body = "404 page not found";

}  // namespace

std::string function_name(handler fn) {
  boost::stacktrace::frame frame(
      reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(fn));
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
  // The first match wins, so a catch-all added before an exact route under its prefix hides that
  // route.
  for (const route& r : routes_) {
    if (r.method != method) continue;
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
  return find(method, other).has_value();
}

void router::dispatch(context& ctx) const {
  const request& req = ctx.request();
  if (auto match = find(req.method, req.path)) {
    ctx.set_chain(match->chain, std::move(match->catch_all));
    ctx.next();
    return;
  }
  bool may_redirect = req.method != "CONNECT" && req.path != "/";
  if (may_redirect && only_trailing_slash_differs(req.method, req.path)) {
    redirect_trailing_slash(ctx);
    return;
  }
  // The unregistered-route answer: the standing layers run, so the request
  // is logged, and the frame answers when nothing was sent.
  ctx.set_status(404);
  ctx.set_chain(&standing_, {});
  ctx.next();
  response& res = ctx.response();
  // A layer that sent the head or changed the status has given its own answer, which must not get
  // this body.
  if (res.head_sent() || res.status() != 404) return;
  res.header().set(boost::beast::http::field::content_type, "text/plain");
  if (std::error_code ec = res.write(not_found_body)) {
    print_serve_error(ec.message());
  }
}

void router::answer_with(context& ctx, handler answer) const {
  // This chain lives only for this call, so the context's pointer to it is cleared before
  // returning.
  std::vector<handler> chain = standing_;
  chain.push_back(answer);
  ctx.set_chain(&chain, {});
  ctx.next();
  ctx.set_chain(nullptr, {});  // the chain ends here
}

}  // namespace frame
