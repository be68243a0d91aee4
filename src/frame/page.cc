/*
 * Turns a named page template into an HTML answer. Start-up parses the template files and, outside
 * debug mode, keeps the parsed set behind a file-level pointer; rendering uses that set when there
 * is one and otherwise parses the files again for the request at hand. Both ways end in one helper
 * that passes the output to the response piece by piece.
 */
#include "frame/page.h"

#include <memory>
#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>

#include "frame/debug_messages.h"
#include "frame/failure.h"
#include "frame/fatal.h"
#include "frame/run_mode.h"
#include "frame/template_load.h"

namespace frame {
namespace {

constexpr std::string_view template_directory = "frontend";
constexpr std::string_view template_pattern = "frontend/*";
constexpr std::string_view page_content_type = "text/html; charset=utf-8";

// The set parsed at start-up; in debug mode it is not used for pages.
const template_set* fixed_set = nullptr;

void execute_into_response(context& ctx, const template_set& set, std::string_view name) {
  ctx.set_status(200);
  auto& header = ctx.response().header();
  if (header.find(boost::beast::http::field::content_type) == header.end()) {
    header.set(boost::beast::http::field::content_type, page_content_type);
  }
  auto write = [&ctx](std::string_view piece) -> std::optional<std::string> {
    if (std::error_code ec = ctx.response().write(piece)) return ec.message();
    return std::nullopt;
  };
  if (std::optional<std::string> error = set.execute(name, write)) {
    ctx.record_error(request_error::kind::private_, *error);
    ctx.abort();
  }
}

}  // namespace

void load_page_templates() {
  template_load loaded = load_templates(template_directory, template_pattern);
  if (loaded.error) fatal_startup_failure(*loaded.error);
  print_template_listing(loaded.set.names());
  // Moved to the heap and kept until the process ends, so a request can use it by reference at any
  // time.
  if (!in_debug_mode()) fixed_set = new template_set(std::move(loaded.set));
}

void render_page(context& ctx, std::string_view name) {
  if (fixed_set) {
    execute_into_response(ctx, *fixed_set, name);
    return;
  }
  template_load fresh = load_templates(template_directory, template_pattern);
  // Comes before execute_into_response sets the status or Content-Type, so this function has not
  // yet touched the response.
  if (fresh.error) raise_failure(*fresh.error);
  execute_into_response(ctx, fresh.set, name);
}

}  // namespace frame
