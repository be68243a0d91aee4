// The route table of the service.
#pragma once

#include "frame/service.h"

namespace app {

// Registers the five routes of the JSON API, in their listing order.
void add_api_routes(frame::service& http);

}  // namespace app
