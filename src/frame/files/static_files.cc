#include "frame/files/static_files.h"

#include <string>

#include "frame/files/file_server.h"
#include "frame/files/static_file.h"
#include "frame/http/url_path.h"

namespace frame {
namespace {

// Whether two request paths name the same file under a root.
bool same_clean_name(std::string_view a, std::string_view b) {
  return a == b || clean_path(a) == clean_path(b);
}

std::string_view static_directory;
std::string_view static_url_prefix;

}  // namespace

void set_static_tree(std::string_view directory, std::string_view url_prefix) {
  static_directory = directory;
  static_url_prefix = url_prefix;
}

void serve_static(context& ctx) { serve_static_tree(ctx, static_directory, static_url_prefix); }

void serve_static_tree(context& ctx, std::string_view root, std::string_view url_prefix) {
  ctx.set_status(404);
  static_file probe;
  if (open_under(root, ctx.catch_all(), probe)) {
    ctx.set_status(404);
    ctx.abort();
    return;
  }

  std::string_view path = ctx.request().path;
  if (!path.starts_with(url_prefix)) {
    answer_plain_error(ctx, 404, "404 page not found");
    return;
  }
  path.remove_prefix(url_prefix.size());
  // The file server opens the same cleaned name the probe did, normally:
  // it gets the probe's handle instead of opening the file again.
  if (same_clean_name(path, ctx.catch_all())) {
    serve_file_tree(ctx, root, path, std::move(probe));
  } else {
    probe.close();
    serve_file_tree(ctx, root, path);
  }
}

}  // namespace frame
