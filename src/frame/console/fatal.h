// The fatal start-up failure: for a start-up that cannot complete.
#pragma once

#include <string_view>

namespace frame {

// Writes to standard error, in one write: "[<tag>] [FATAL] ", `message`, a
// line feed, an empty line, then a dump of the running thread's stack (start-up
// runs on one thread): "thread 1 [running]:\n" and its frames in the form of
// the recovery record's stack trace (stack_trace.h), starting at the caller.
// Then ends the process with status 2 at once: no destructor, no flush of
// buffered output, so nothing else is printed.
[[noreturn]] void fatal_startup_failure(std::string_view message);

}  // namespace frame
