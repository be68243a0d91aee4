// The request body as a stream, read on demand by whoever needs it (the JSON
// binder). The frame drains or abandons whatever a handler leaves unread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <system_error>

namespace frame {

class body_reader {
 public:
  virtual ~body_reader() = default;
  // Reads at most `size` bytes into `data`. Returns the number read; 0 with no
  // error means the body has ended. On a failure `ec` is set and 0 returned.
  virtual std::size_t read_some(char* data, std::size_t size, std::error_code& ec) = 0;
  // True once a read failed because the body passed the service's limit on
  // request bodies (body_limit.h).
  virtual bool passed_limit() const { return false; }
};

// A body held in memory, such as the empty body of a request without one.
// `text` must stay alive while the reader is in use.
class string_body_reader : public body_reader {
 public:
  explicit string_body_reader(std::string_view text = {}) : rest_(text) {}
  std::size_t read_some(char* data, std::size_t size, std::error_code& ec) override {
    ec.clear();
    std::size_t n = size < rest_.size() ? size : rest_.size();
    if (n != 0) std::memcpy(data, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

}  // namespace frame
