// The body of a 206 answer for several byte ranges: multipart/byteranges
// (RFC 9110, section 14.6), laid out before any byte is sent so that its
// Content-Length is known in advance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/files/byte_ranges.h"

namespace frame {

// Everything of the body but the file's bytes. The body is, for each part i,
// part_heads[i] followed by the bytes of parts[i]; then `closing`.
struct multipart_layout {
  std::string content_type;  // "multipart/byteranges; boundary=<boundary>"
  std::vector<std::string> part_heads;
  std::string closing;
  std::uint64_t length = 0;  // of the whole body, file bytes included
};

// Lays out a body of `parts` of a file of `size` bytes whose own type is
// `file_type`. Each part head carries the part's Content-Range and the file's
// Content-Type.
multipart_layout layout_multipart(const std::vector<byte_range>& parts, std::string_view file_type,
                                  std::uint64_t size, std::string_view boundary);

// A fresh random boundary: 60 hexadecimal digits, from a generator of the
// calling thread's own (safe from any thread).
std::string random_boundary();

}  // namespace frame
