// The handler of the front end's files: GET and HEAD /frontend/*filepath
// answer the files under ./frontend unchanged (file_server.h).
#pragma once

#include <string_view>

#include "frame/context.h"

namespace frame {

// The directory of the front end's files, relative to the working directory
// at the moment of each request, and the URL prefix it is served under.
inline constexpr std::string_view frontend_directory = "./frontend";
inline constexpr std::string_view frontend_url_prefix = "/frontend";

// The handler to register for both GET and HEAD "/frontend/*filepath":
// serve_static_tree() over ./frontend and /frontend.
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
