// The outcome of an operation that can fail: success, or a failure that
// carries its text. Cheap to copy; a success holds no allocation.
//
// Which result type where:
// - text::status for a failure that has a text to give and crosses layers:
//   the store's operations, start-up, the tools' commands;
// - std::error_code (Boost's error_code in the frame) at the sockets, where
//   the operating system's error is the answer;
// - bool or std::optional for a parse or a test that has no text to give;
// - the request failure (frame/http/failure.h), an exception, only for what
//   ends a request and is caught by the recovery layer.
//
// A status must be looked at: the compiler warns where one is dropped. A
// caller that has a reason to drop one says so with a (void) cast and a
// comment.
#pragma once

#include <string>
#include <utility>

namespace text {

class [[nodiscard]] status {
 public:
  status() = default;  // success
  static status failure(std::string text) { return status(std::move(text)); }

  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }

 private:
  explicit status(std::string text) : failed_(true), text_(std::move(text)) {}
  bool failed_ = false;
  std::string text_;
};

}  // namespace text
