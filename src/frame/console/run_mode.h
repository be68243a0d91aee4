// The run mode of the HTTP layer: debug, release or test, read once from the
// program's run-mode variable (TALLY_MODE for tally) and fixed for the life
// of the process.
//
//   unset, "" or "debug"  debug mode: start-up and diagnostic messages, the
//                         request head in recovery records, templates re-read
//   "release"             release mode: none of the debug-mode printing
//   "test"                test mode: behaves as release mode
//
// The value is compared exactly, case included.
#pragma once

#include <optional>
#include <string_view>

#include "text/status.h"

namespace frame {

enum class run_mode { debug, release, test };

// The mode named by `value`, or nothing when it names none.
std::optional<run_mode> parse_run_mode(std::string_view value);

// Reads the environment variable `variable` and fixes the mode. An unknown
// value fails with "<program> mode unknown: <value> (available mode: debug
// release test)" and leaves the mode as it was. Call once during start-up,
// before any other thread exists.
text::status fix_run_mode(std::string_view variable, std::string_view program);

// The variable that fix_run_mode() read ("" before it is called).
std::string_view run_mode_variable();

// Selects the run mode from code, overriding the variable. Only during
// start-up, before serving begins.
void set_run_mode(run_mode mode);

// The mode fixed by fix_run_mode() (debug before it is called). Safe to call
// from any thread once start-up is over.
run_mode current_run_mode();
bool in_debug_mode();

}  // namespace frame
