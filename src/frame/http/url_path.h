// Slash-separated path names as the static file tree sees them: lexical
// cleaning, so that no name can climb above its root, and the last segment,
// which relative redirects name.
#pragma once

#include <string>
#include <string_view>

namespace frame {

// The shortest name equal to "/" + `name` by lexical processing alone:
// repeated slashes fold into one, "." segments go, each ".." removes the
// segment before it and a ".." at the root stays at the root, and a trailing
// slash goes (the root itself is "/"). The result always begins with "/" and
// never holds a "." or ".." segment. The file system is not consulted, so a
// symbolic link is not resolved. "/a/../../b/./c/" gives "/b/c".
std::string clean_path(std::string_view name);

// The shortest path equivalent to `path` by lexical processing, keeping a
// relative path relative: as clean_path() for a path that begins with "/";
// otherwise a leading ".." stays, and a path that cleans to nothing is ".".
// "a//b/../c/" gives "a/c", "../x" stays "../x", "" gives ".".
std::string clean_any_path(std::string_view path);

// The last segment of a path after trailing slashes are dropped: "app.js" for
// "/js/app.js/" and "/" for "/" or "//". Empty `path` gives ".".
std::string_view last_segment(std::string_view path);

}  // namespace frame
