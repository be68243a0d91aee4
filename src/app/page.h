// The front page: GET / renders the page template "index.html".
#pragma once

#include "frame/context.h"

namespace app {

void serveIndex(frame::context& ctx);

}  // namespace app
