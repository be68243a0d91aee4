/*
 * Turns an environment variable's text into one process-wide mode, held in a plain variable
 * without a lock, so writes must come before other threads read it.
 */
#include "frame/run_mode.h"

#include <cstdlib>
#include <string>

#include "frame/fatal.h"

namespace frame {
namespace {

run_mode fixed_mode = run_mode::debug;

}  // namespace

std::optional<run_mode> parse_run_mode(std::string_view value) {
  if (value.empty() || value == "debug") return run_mode::debug;
  if (value == "release") return run_mode::release;
  if (value == "test") return run_mode::test;
  return std::nullopt;
}

void fix_run_mode() {
  const char* value = std::getenv(run_mode_variable);
  // getenv() returns null for an unset variable, and a string_view must not be built from null.
  std::string_view text = value ? value : "";
  std::optional<run_mode> mode = parse_run_mode(text);
  if (!mode) {
    fatal_startup_failure("tally mode unknown: " + std::string(text) +
                          " (available mode: debug release test)");
  }
  // Reached only with a mode, since the fatal failure ends the process.
  fixed_mode = *mode;
}

void set_run_mode(run_mode mode) { fixed_mode = mode; }

run_mode current_run_mode() { return fixed_mode; }

bool in_debug_mode() { return fixed_mode == run_mode::debug; }

}  // namespace frame
