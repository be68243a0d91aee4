// The handler of the program's static files: GET and HEAD <prefix>/*filepath
// answer the files of one directory unchanged (file_server.h).
#pragma once

#include <string_view>

#include "frame/http/context.h"

namespace frame {

// Sets the directory that serve_static answers from (relative paths are
// taken from the working directory at the moment of each request) and the
// URL prefix it is served under. Both views must stay valid for the life of
// the process. Call during start-up only.
void set_static_tree(std::string_view directory, std::string_view url_prefix);

// The handler to register for both GET and HEAD "<prefix>/*filepath":
// serve_static_tree() over the directory and prefix set above.
void serve_static(context& ctx);

// Presets the status 404 (not sent), then opens the route's catch-all value
// ("/app.js"; "/" for the bare prefix) under `root`, cleaned so it cannot
// climb above it. When that fails (missing, not permitted, a NUL byte in the
// name) the request is aborted with 404 and an empty body. Otherwise the
// file server answers, rooted at `root`, for the request path with
// `url_prefix` removed, with the opened file when that path names the same
// file (it normally does) and opening its own otherwise; it replaces the preset 404 or, for
// a directory without an index page, leaves it standing. A request path
// outside `url_prefix` answers the file server's plain-text 404.
void serve_static_tree(context& ctx, std::string_view root, std::string_view url_prefix);

}  // namespace frame
