// The run mode of the HTTP layer: debug, release or test, read once from the
// environment variable TALLY_MODE and fixed for the life of the process.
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

namespace frame {

enum class run_mode { debug, release, test };

// The name of the variable that selects the run mode.
inline constexpr const char* run_mode_variable = "TALLY_MODE";

// The mode named by `value`, or nothing when it names none.
std::optional<run_mode> parse_run_mode(std::string_view value);

// Reads the run-mode variable and fixes the mode. An unknown value is a fatal
// start-up failure: "tally mode unknown: <value> (available mode: debug
// release test)" on standard error and exit status 2. Call once, first thing
// in main, before any other thread exists.
void fix_run_mode();

// Selects the run mode from code, overriding the variable. Only during
// start-up, before serving begins.
void set_run_mode(run_mode mode);

// The mode fixed by fix_run_mode() (debug before it is called). Safe to call
// from any thread once start-up is over.
run_mode current_run_mode();
bool in_debug_mode();

}  // namespace frame
