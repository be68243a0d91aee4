// The file server: answers a request for a path of a directory tree with the
// file or directory there, in the usual manner of HTTP file serving: content
// types, conditional requests, byte ranges and relative redirects.
//
// It writes only through the request's response and opens every file afresh.
// A file body that the response takes whole (response::takes_file_body) is
// handed to the wire, which sends it from the kernel's pages; any other is
// read in pieces of at most file_chunk_size bytes, so a large file is never
// held in memory whole. Concurrent requests share nothing.
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/files/static_file.h"
#include "frame/http/context.h"

namespace frame {

// The most bytes read from a file, and written to the response, at a time.
inline constexpr std::size_t file_chunk_size = 32 * 1024;

// Answers the request in `ctx` with what `path` names under the directory
// `root`. `path` is the request path with the tree's URL prefix removed
// ("/css/a.css"; a "/" is put in front when it lacks one); it is cleaned of
// ".", ".." and repeated slashes, so nothing above `root` can be reached.
//
// - a path ending in "/index.html" is redirected (301) to "./";
// - a name that cannot be opened or examined answers a plain-text 404, 403
//   or 500;
// - a directory named without a trailing slash is redirected to the name with
//   one, a file named with one to the name without (301, relative Locations
//   with the name percent-encoded as a path segment, the request's query
//   kept);
// - a directory answers its "index.html" when it has one and otherwise an
//   empty listing ("<pre>\n</pre>\n", text/html) with whatever status the
//   caller preset, or 304 under If-Modified-Since;
// - a file is served with Last-Modified, Accept-Ranges: bytes, a known
//   Content-Length, a Content-Type by extension (mime_types.h) or else by
//   sniffing its first bytes, after the conditional headers
//   (conditional_request.h: 304 or 412) and honouring Range (byte_ranges.h:
//   206, multipart for several ranges, or 416).
//
// HEAD gets the same head and no body. A file that ends early or fails while
// its body streams leaves a short body, and the connection closes after it.
void serve_file_tree(context& ctx, std::string_view root, std::string_view path);

// The same, with `opened` the handle of `path` cleaned (clean_path) under
// `root` when the caller has it open already, or a closed handle. Saves
// opening the same file a second time.
void serve_file_tree(context& ctx, std::string_view root, std::string_view path,
                     static_file opened);

// The form of every error answer of the file server: the status `code`,
// Content-Type "text/plain; charset=utf-8", X-Content-Type-Options "nosniff"
// and the body `message` followed by a line feed.
void answer_plain_error(context& ctx, int code, std::string_view message);

}  // namespace frame
