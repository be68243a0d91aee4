// The trailing-slash redirect: a request whose path has no route, but would
// have one with its trailing slash removed or added, is sent there: 301 for
// GET, 307 for every other method (which makes clients repeat the body).
// No handler chain runs for it, so it gets no access-log line; debug mode
// prints a redirect note instead.
#pragma once

#include <string>
#include <string_view>

#include "frame/http/context.h"

namespace frame {

// The path the redirect points at, before percent-encoding: the decoded
// request path (behind a cleaned X-Forwarded-Prefix, when one is given)
// with its trailing slash dropped, or with one added.
std::string redirect_path(std::string_view decoded_path, std::string_view forwarded_prefix);

// Answers `ctx` with the trailing-slash redirect to its path with the
// trailing slash removed or added.
void redirect_trailing_slash(context& ctx);

}  // namespace frame
