// A memo of one time stamp's text: formatting a date costs a conversion to
// calendar parts and a strftime, and every answer and access-log line wants
// the text of the current second, so it is formatted once per second and
// the same text handed out meanwhile. The text is exactly what the formatter
// gives for that second; only the work is saved.
//
// Not thread-safe: each thread keeps its own (declare it thread_local), so
// no thread ever waits for another to read the clock's text.
#pragma once

#include <ctime>
#include <string>

namespace frame {

class second_text_cache {
 public:
  using formatter = std::string (*)(std::time_t);

  explicit second_text_cache(formatter format) : format_(format) {}

  // The formatter's text of `second`. The reference stays valid until the
  // next call on this cache.
  const std::string& text_of(std::time_t second) {
    if (!filled_ || second != second_) {
      text_ = format_(second);
      second_ = second;
      filled_ = true;
    }
    return text_;
  }

 private:
  formatter format_;
  bool filled_ = false;
  std::time_t second_ = 0;
  std::string text_;
};

}  // namespace frame
