/*
 * Gathers the message and stack into one string for a single write_stderr call, then leaves
 * through std::_Exit, which runs no destructors or atexit handlers.
 */
#include "frame/fatal.h"

#include <cstdlib>
#include <sstream>
#include <string>

#include <boost/stacktrace.hpp>

#include "frame/console.h"

namespace frame {

void fatal_startup_failure(std::string_view message) {
  std::string text = "[TALLY] [FATAL] ";
  text += message;
  text += "\n\nthread main:\n";
  std::ostringstream trace;
  trace << boost::stacktrace::stacktrace();
  text += trace.str();
  write_stderr(text);
  std::_Exit(2);
}

}  // namespace frame
