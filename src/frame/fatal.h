// The fatal start-up failure: for a start-up that cannot complete.
#pragma once

#include <string_view>

namespace frame {

// Writes "[TALLY] [FATAL] ", `message` and a line feed to standard error, then
// the stack of the running thread (start-up runs on one thread), and exits
// the process with status 2.
[[noreturn]] void fatal_startup_failure(std::string_view message);

}  // namespace frame
