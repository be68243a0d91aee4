// A wire that keeps what a response sends, and the answer read back from it
// as a client would: for the frame's tests that drive a response or a whole
// request context in-process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>

#include "frame/http/response.h"
#include "text/ascii.h"

namespace frame_test {

// Collects the bytes sent, how many sends and the largest of them; answers
// each send with `failure` and close_after_answer() with `close`.
class recording_wire : public frame::wire {
 public:
  std::error_code send(std::string_view bytes) override {
    sent += bytes;
    ++sends;
    largest_send = std::max(largest_send, bytes.size());
    return failure;
  }
  bool close_after_answer() override { return close; }

  std::string sent;
  int sends = 0;
  std::size_t largest_send = 0;
  bool close = false;
  std::error_code failure;
};

// The bytes sent without their Date line, which changes every second.
inline std::string without_date(const std::string& text) {
  return std::regex_replace(text, std::regex("Date: [^\r]*\r\n"), "");
}

// An answer as the client reads it.
struct answer {
  int status = 0;
  std::map<std::string, std::string> fields;  // names lower-cased
  std::string body;

  bool has(const std::string& name) const { return fields.contains(name); }
  std::string field(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  }
};

// Reads one answer without chunked framing: the status line, the fields
// and whatever follows the head as the body.
inline answer parse_answer(const std::string& text) {
  answer a;
  std::size_t head_end = text.find("\r\n\r\n");
  EXPECT_NE(head_end, std::string::npos) << text;
  if (head_end == std::string::npos) return a;
  a.status = std::stoi(text.substr(9, 3));
  std::size_t line = text.find("\r\n") + 2;
  while (line < head_end) {
    std::size_t end = text.find("\r\n", line);
    std::string field = text.substr(line, end - line);
    std::size_t colon = field.find(": ");
    a.fields[text::ascii_lowered(field.substr(0, colon))] = field.substr(colon + 2);
    line = end + 2;
  }
  a.body = text.substr(head_end + 4);
  return a;
}

}  // namespace frame_test
