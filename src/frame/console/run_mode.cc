/*
 * Keeps the process-wide mode and the name of the variable it came from in plain globals without a
 * lock, so both must be settled before other threads read them.
 */
#include "frame/console/run_mode.h"

#include <cstdlib>
#include <string>

namespace frame {
namespace {

run_mode fixed_mode = run_mode::debug;
std::string mode_variable;

}  // namespace

std::optional<run_mode> parse_run_mode(std::string_view value) {
  if (value.empty() || value == "debug") return run_mode::debug;
  if (value == "release") return run_mode::release;
  if (value == "test") return run_mode::test;
  return std::nullopt;
}

text::status fix_run_mode(std::string_view variable, std::string_view program) {
  // Copied because getenv needs a terminated string and run_mode_variable() returns a view of it.
  // The name is kept even if the value is then rejected.
  mode_variable = variable;
  const char* value = std::getenv(mode_variable.c_str());
  // An unset variable becomes "", which parses as debug.
  std::string_view text = value ? value : "";
  std::optional<run_mode> mode = parse_run_mode(text);
  if (!mode) {
    return text::status::failure(std::string(program) + " mode unknown: " + std::string(text) +
                                 " (available mode: debug release test)");
  }
  fixed_mode = *mode;
  return {};
}

std::string_view run_mode_variable() { return mode_variable; }

void set_run_mode(run_mode mode) { fixed_mode = mode; }

run_mode current_run_mode() { return fixed_mode; }

bool in_debug_mode() { return fixed_mode == run_mode::debug; }

}  // namespace frame
