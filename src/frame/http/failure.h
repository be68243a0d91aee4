// The request failure: what a handler raises to abandon its request when it
// meets an unexpected failure. The recovery layer catches it, writes a
// recovery record and answers 500 if nothing was sent yet. This is the one
// exception type of the service.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/stacktrace/stacktrace.hpp>

namespace frame {

class request_failure : public std::exception {
 public:
  // A failure that carries the text of an error value.
  explicit request_failure(std::string text);
  // A failure of a network operation: `operation` is the system call that
  // failed (such as "write"), `code` its error.
  request_failure(std::string operation, std::error_code code);
  // A failure that carries `text` and `trace`, the stack where the failure
  // was met, in place of the stack of its own making: for an exception of
  // another type, caught by the recovery layer.
  request_failure(std::string text, boost::stacktrace::stacktrace trace);

  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }
  // The stack of the raising thread, captured where the failure was made, as
  // raw addresses: cheap to take, resolved only when a record is written.
  const boost::stacktrace::stacktrace& trace() const { return trace_; }
  // True when this wraps a system call whose error text, lower-cased, says
  // "broken pipe" or "connection reset by peer": the client went away.
  bool is_broken_connection() const;

 private:
  std::string text_;
  std::string operation_;
  std::error_code code_;
  boost::stacktrace::stacktrace trace_;
};

// Abandons the running handler with a request failure carrying `text`.
[[noreturn]] void raise_failure(std::string text);

// The functions that take a failure's trace, as a rendered trace names them
// (stack_trace_text): left out, so that the first frame is the raiser.
inline constexpr std::string_view failure_capture_functions[] = {
    "frame::request_failure::request_failure",
    "frame::raise_failure",
};

}  // namespace frame
