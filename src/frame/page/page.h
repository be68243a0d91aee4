// The page renderer: how GET / turns a page template of the front end into
// the answer.
//
// Start-up loads the templates once (load_page_templates). In debug mode the
// page renderer then re-reads and re-parses the front-end files for every
// page, so edits show at once; in release and test mode it uses the set
// parsed at start-up, read-only and shared by all requests.
#pragma once

#include <string_view>

#include "frame/http/context.h"

namespace frame {

// Loads every file of `directory` that `pattern` matches ("frontend" and
// "frontend/*": every file directly under ./frontend) as a page template and
// installs the page renderer for the run mode; in debug mode prints the
// template listing. A failure is a fatal start-up failure. Call once during
// start-up, before serving.
void load_page_templates(std::string_view directory, std::string_view pattern);

// Renders the page template `name` with the empty page data, status 200 and
// Content-Type "text/html; charset=utf-8". A failure to re-read the files
// (debug mode) is raised as a request failure; a missing template or a
// failing execution is recorded as a private request error, the status 200
// and whatever was written standing.
void render_page(context& ctx, std::string_view name);

}  // namespace frame
