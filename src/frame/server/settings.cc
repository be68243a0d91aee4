/*
 * Passes the program's settings on to the parts that use them, then reads the run mode and the
 * body limit from the environment variables those settings name, ending start-up on a bad value.
 */
#include "frame/server/settings.h"

#include <cstdlib>
#include <string>

#include "frame/console/console.h"
#include "frame/console/fatal.h"
#include "frame/console/run_mode.h"
#include "frame/files/static_files.h"
#include "frame/http/body_limit.h"
#include "text/count.h"

namespace frame {
namespace {

// The limit on request bodies that `variable` sets; none when it is unset or
// empty.
void fix_body_limit(std::string_view variable) {
  // getenv() needs a terminated string, which a string_view does not promise.
  const std::string name(variable);
  const char* value = std::getenv(name.c_str());
  // Returning here leaves the body limit as it was.
  if (value == nullptr || *value == '\0') return;
  std::optional<std::uint64_t> limit = text::parse_count(value);
  if (!limit) {
    fatal_startup_failure(name + " is no whole number of bytes above 0: " + value);
  }
  set_body_limit(limit);
}

}  // namespace

void apply_settings(const settings& given) {
  set_console_tag(given.tag);
  set_static_tree(given.static_directory, given.static_url_prefix);
  if (text::status fixed = fix_run_mode(given.run_mode_variable, given.program); !fixed.ok()) {
    fatal_startup_failure(fixed.text());
  }
  fix_body_limit(given.body_limit_variable);
}

}  // namespace frame
