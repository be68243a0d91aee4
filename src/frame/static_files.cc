/*
 * Serves files under a directory in two steps: a first open only tests that the requested file can
 * be opened, then the file server answers by the request path.
 */
#include "frame/static_files.h"

#include <string>

#include "frame/file_server.h"
#include "frame/static_file.h"

namespace frame {

void serve_static(context& ctx) { serve_static_tree(ctx, frontend_directory, frontend_url_prefix); }

void serve_static_tree(context& ctx, std::string_view root, std::string_view url_prefix) {
  ctx.set_status(404);
  static_file probe;
  // A true result means the open failed.
  if (open_under(root, ctx.catch_all(), probe)) {
    ctx.set_status(404);
    ctx.abort();
    return;
  }
  probe.close();

  std::string_view path = ctx.request().path;
  if (!path.starts_with(url_prefix)) {
    answer_plain_error(ctx, 404, "404 page not found");
    return;
  }
  // "/frontend/app.js" leaves "/app.js".
  path.remove_prefix(url_prefix.size());
  serve_file_tree(ctx, root, path);
}

}  // namespace frame
