/*
 * Ties methods and paths to their handlers. The API paths are fixed, while the static ones are
 * built from the caller's prefix.
 */
#include "app/routes.h"

#include "app/history.h"
#include "app/login.h"
#include "app/page.h"
#include "app/tasks.h"
#include "frame/files/static_files.h"

namespace app {

void add_api_routes(frame::service& http) {
  http.add_route("POST", "/login", login);
  http.add_route("POST", "/completeTask", completeTask);
  http.add_route("POST", "/addTask", addTask);
  http.add_route("GET", "/getTasks", getTasks);
  http.add_route("GET", "/getHistory", getHistory);
}

void add_page_routes(frame::service& http, std::string_view static_url_prefix) {
  const std::string files = std::string(static_url_prefix) + "/*filepath";
  http.add_route("GET", "/", serveIndex);
  http.add_route("GET", files, frame::serve_static);
  http.add_route("HEAD", files, frame::serve_static);
}

}  // namespace app
