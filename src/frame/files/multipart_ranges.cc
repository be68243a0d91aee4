/*
 * Builds the text that frames the parts of a multipart body, adding up the body's length on the
 * way, and makes the boundary between them.
 */
#include "frame/files/multipart_ranges.h"

#include <random>

namespace frame {

multipart_layout layout_multipart(const std::vector<byte_range>& parts, std::string_view file_type,
                                  std::uint64_t size, std::string_view boundary) {
  multipart_layout layout;
  layout.content_type = "multipart/byteranges; boundary=" + std::string(boundary);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The line break before a later delimiter belongs to the delimiter, not to the part's data;
    // the first part has nothing to end.
    std::string head = i == 0 ? "--" : "\r\n--";
    head += boundary;
    head += "\r\nContent-Range: " + content_range(parts[i], size);
    head += "\r\nContent-Type: " + std::string(file_type);
    head += "\r\n\r\n";
    // The head's size must be taken before the move below empties it.
    layout.length += head.size() + parts[i].length;
    layout.part_heads.push_back(std::move(head));
  }
  layout.closing = "\r\n--" + std::string(boundary) + "--\r\n";
  layout.length += layout.closing.size();
  return layout;
}

namespace {

std::mt19937_64 seeded_generator() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device(),
                     device(), device(), device(), device()};
  return std::mt19937_64(seed);
}

}  // namespace

std::string random_boundary() {
  thread_local std::mt19937_64 generator = seeded_generator();
  constexpr std::string_view hex = "0123456789abcdef";
  std::string boundary;
  for (int word = 0; word < 4; ++word) {
    std::uint64_t bits = generator();
    // Each draw gives 15 digits, lowest four bits first, so four draws make 60 and each leaves its
    // top four bits unused.
    for (int digit = 0; digit < 15; ++digit, bits >>= 4) boundary += hex[bits & 0xF];
  }
  return boundary;
}

}  // namespace frame
