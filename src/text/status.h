// The outcome of an operation that can fail: success, or a failure that
// carries its text. The one result type of every layer (the request failure
// that the recovery layer catches is the one exception). Cheap to copy; a
// success holds no allocation.
#pragma once

#include <string>
#include <utility>

namespace text {

class status {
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
