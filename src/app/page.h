// The front page: GET / renders the page template "index.html".
#pragma once

#include "frame/http/context.h"

namespace app {

void serveIndex(frame::context& ctx);

}  // namespace app
