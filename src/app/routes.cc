#include "app/routes.h"

#include "app/history.h"
#include "app/login.h"
#include "app/page.h"
#include "app/tasks.h"
#include "frame/static_files.h"

namespace app {

void add_api_routes(frame::service& http) {
  http.add_route("POST", "/login", login);
  http.add_route("POST", "/completeTask", completeTask);
  http.add_route("POST", "/addTask", addTask);
  http.add_route("GET", "/getTasks", getTasks);
  http.add_route("GET", "/getHistory", getHistory);
}

void add_page_routes(frame::service& http) {
  http.add_route("GET", "/", serveIndex);
  http.add_route("GET", "/frontend/*filepath", frame::serve_static);
  http.add_route("HEAD", "/frontend/*filepath", frame::serve_static);
}

}  // namespace app
