#include "frame/console/fatal.h"

#include <cstdlib>
#include <string>

#include <boost/stacktrace/stacktrace.hpp>

#include "frame/console/console.h"
#include "frame/console/stack_trace.h"

namespace frame {
namespace {

// The dump starts at the code that gave up, not at the code that reports it.
constexpr std::string_view capture_functions[] = {"frame::fatal_startup_failure"};

}  // namespace

void fatal_startup_failure(std::string_view message) {
  std::string text = line_prefix() + "[FATAL] ";
  text += message;
  text += "\n\nthread 1 [running]:\n";
  text += stack_trace_text(boost::stacktrace::stacktrace(), capture_functions);
  write_stderr(text);
  std::_Exit(2);
}

}  // namespace frame
