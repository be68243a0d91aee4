#include "frame/server/settings.h"

#include "frame/console/console.h"
#include "frame/console/fatal.h"
#include "frame/console/run_mode.h"
#include "frame/files/static_files.h"

namespace frame {

void apply_settings(const settings& given) {
  set_console_tag(given.tag);
  set_static_tree(given.static_directory, given.static_url_prefix);
  if (text::status fixed = fix_run_mode(given.run_mode_variable, given.program); !fixed.ok()) {
    fatal_startup_failure(fixed.text());
  }
}

}  // namespace frame
