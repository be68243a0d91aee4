/*
 * Holds either a ready text or an operation with its error code, and recognises a client's dropped
 * connection by searching the lower-cased message text.
 */
#include "frame/failure.h"

#include <algorithm>
#include <cctype>

namespace frame {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

request_failure::request_failure(std::string text) : text_(std::move(text)) {}

// Members initialise in declaration order, so text_ must be declared ahead of operation_: it reads
// operation before the move empties it.
request_failure::request_failure(std::string operation, std::error_code code)
    : text_(operation + ": " + code.message()), operation_(std::move(operation)), code_(code) {}

bool request_failure::is_broken_connection() const {
  if (operation_.empty() || !code_) return false;
  std::string text = lower(operation_ + ": " + code_.message());
  return text.find("broken pipe") != std::string::npos ||
         text.find("connection reset by peer") != std::string::npos;
}

void raise_failure(std::string text) { throw request_failure(std::move(text)); }

}  // namespace frame
