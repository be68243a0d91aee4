/*
 * Builds the failures that handlers raise, keeping the system call and its error apart from the
 * text so that a vanished client can be told from other failures.
 */
#include "frame/http/failure.h"

#include "text/ascii.h"

namespace frame {
request_failure::request_failure(std::string text) : text_(std::move(text)) {}

// text_ is declared before operation_, so it is built before the parameter is moved away.
request_failure::request_failure(std::string operation, std::error_code code)
    : text_(operation + ": " + code.message()), operation_(std::move(operation)), code_(code) {}

request_failure::request_failure(std::string text, boost::stacktrace::stacktrace trace)
    : text_(std::move(text)), trace_(std::move(trace)) {}

bool request_failure::is_broken_connection() const {
  // Failures made from text alone have no operation and never count.
  if (operation_.empty() || !code_) return false;
  std::string text = text::ascii_lowered(operation_ + ": " + code_.message());
  return text.find("broken pipe") != std::string::npos ||
         text.find("connection reset by peer") != std::string::npos;
}

void raise_failure(std::string text) { throw request_failure(std::move(text)); }

}  // namespace frame
