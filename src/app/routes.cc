#include "app/routes.h"

#include "app/tasks.h"

namespace app {

void add_api_routes(frame::service& http) {
  http.add_route("POST", "/addTask", addTask);
  http.add_route("GET", "/getTasks", getTasks);
}

}  // namespace app
