// tally: keeps score of point-earning activities.
//
// Start-up, in order: the process is readied for serving (SIGPIPE ignored,
// the open-file limit raised, the allocator's arenas bounded); the frame
// takes the settings below and fixes the run mode from TALLY_MODE; init()
// creates the database handle; the HTTP layer is built with its standing
// layers; the API routes are registered; the page templates are loaded from
// ./frontend; the page and static routes are registered; the listener opens
// on 0.0.0.0:8080. The process serves until listening fails, then exits with
// status 1.
#include <csignal>
#include <cstdlib>

#include "app/init.h"
#include "app/routes.h"
#include "app/settings.h"
#include "frame/page/page.h"
#include "frame/server/malloc_arenas.h"
#include "frame/server/open_file_limit.h"
#include "frame/server/service.h"

int main() {
  // A client that goes away must never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  frame::raise_open_file_limit();
  frame::limit_malloc_arenas();
  frame::apply_settings(app::settings);
  app::init();

  frame::service http(app::settings);
  app::add_api_routes(http);
  frame::load_page_templates(app::settings.template_directory, app::settings.template_pattern);
  app::add_page_routes(http, app::settings.static_url_prefix);
  // Serving ends only in a failure, which listen_and_serve() has reported
  // already; the status tells a supervisor that it was one.
  (void)http.listen_and_serve();

  // No orderly shutdown: connection threads may still be running, so skip
  // the destructors of static objects.
  std::quick_exit(1);
}
