// The route table of the service.
#pragma once

#include <string_view>

#include "frame/server/service.h"

namespace app {

// Registers the five routes of the JSON API. The debug-mode route listing
// shows them in this order: login, completeTask, addTask, getTasks,
// getHistory.
void add_api_routes(frame::service& http);

// Registers the front end's routes: GET / and GET and HEAD
// <static_url_prefix>/... ("/frontend/..."). The page templates must be
// loaded before.
void add_page_routes(frame::service& http, std::string_view static_url_prefix);

}  // namespace app
