/*
 * Hands the request to the page renderer, naming the template index.html.
 */
#include "app/page.h"

#include "frame/page/page.h"

namespace app {

void serveIndex(frame::context& ctx) { frame::render_page(ctx, "index.html"); }

}  // namespace app
