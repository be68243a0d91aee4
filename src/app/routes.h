// The route table of the service.
#pragma once

#include "frame/service.h"

namespace app {

// Registers the five routes of the JSON API, in their listing order.
void add_api_routes(frame::service& http);

// Registers the front end's routes: GET / and GET and HEAD /frontend/...
// The page templates must be loaded before.
void add_page_routes(frame::service& http);

}  // namespace app
