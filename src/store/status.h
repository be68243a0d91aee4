// The outcome of a store operation: success, or a failure that carries its
// text. Cheap to copy; a success holds no allocation.
#pragma once

#include <string>
#include <utility>

namespace store {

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

}  // namespace store
