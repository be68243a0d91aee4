/*
 * Answers requests with page templates read from a directory and pattern that the caller gives
 * once at start-up. Those two strings and the parsed set are file-level state: load_page_templates
 * writes them, and render_page only reads them, so loading must be over before requests are
 * served. A null set pointer is what sends render_page to the files again.
 */
#include "frame/page/page.h"

#include <memory>
#include <string>

#include <boost/beast/http/field.hpp>

#include "frame/console/debug_messages.h"
#include "frame/console/fatal.h"
#include "frame/console/run_mode.h"
#include "frame/http/failure.h"
#include "frame/page/template_load.h"
#include "text/status.h"

namespace frame {
namespace {

constexpr std::string_view page_content_type = "text/html; charset=utf-8";

// The set parsed at start-up; in debug mode it is not used for pages.
const template_set* fixed_set = nullptr;

void execute_into_response(context& ctx, const template_set& set, std::string_view name) {
  ctx.set_status(200);
  auto& header = ctx.response().header();
  // The HTML type is only a default: a Content-Type already on the response stays.
  if (header.find(boost::beast::http::field::content_type) == header.end()) {
    header.set(boost::beast::http::field::content_type, page_content_type);
  }
  auto write = [&ctx](std::string_view piece) {
    std::error_code ec = ctx.response().write(piece);
    return ec ? text::status::failure(ec.message()) : text::status();
  };
  // Pieces written before the error stay in the response, so the error is recorded and the context
  // aborted, not raised.
  if (text::status executed = set.execute(name, write); !executed.ok()) {
    ctx.record_error(request_error::kind::private_, executed.text());
    ctx.abort();
  }
}

// Where the templates are read: at start-up, and again for each page in
// debug mode.
std::string template_directory;
std::string template_pattern;

}  // namespace

void load_page_templates(std::string_view directory, std::string_view pattern) {
  // Copied, because debug mode reads both again on later requests, when the caller's views may no
  // longer be valid.
  template_directory = directory;
  template_pattern = pattern;
  template_load loaded = load_templates(template_directory, template_pattern);
  if (!loaded.status.ok()) fatal_startup_failure(loaded.status.text());
  print_template_listing(loaded.set.names());
  if (!in_debug_mode()) fixed_set = new template_set(std::move(loaded.set));
}

void render_page(context& ctx, std::string_view name) {
  if (fixed_set) {
    execute_into_response(ctx, *fixed_set, name);
    return;
  }
  template_load fresh = load_templates(template_directory, template_pattern);
  if (!fresh.status.ok()) raise_failure(fresh.status.text());
  execute_into_response(ctx, fresh.set, name);
}

}  // namespace frame
