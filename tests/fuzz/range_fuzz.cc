// The Range header of a file request against a file size taken from the
// input, with the promises of select_ranges() checked on every result.
//
// Input: a first byte below 0x80 is the file size itself (0 to 127 bytes);
// otherwise the next eight bytes are the size, little-endian. The rest is the
// header value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "frame/files/byte_ranges.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "range_fuzz: %s\n", what);
  std::abort();
}

void check_parts(const frame::range_selection& selection, std::uint64_t size) {
  check(!selection.parts.empty(), "206 without parts");
  std::uint64_t total = 0;
  for (const frame::byte_range& part : selection.parts) {
    check(part.length > 0, "empty part");
    check(part.start < size && part.length <= size - part.start, "part outside the file");
    total += part.length;
    check(total <= size, "parts longer than the file together");
    check(frame::content_range(part, size).starts_with("bytes "), "bad Content-Range");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint64_t file_size = data[0];
  std::size_t used = 1;
  if (file_size >= 0x80) {
    if (size < 9) return 0;
    file_size = 0;
    for (int i = 8; i >= 1; --i) file_size = file_size << 8 | data[i];
    used = 9;
  }
  std::string_view header(reinterpret_cast<const char*>(data + used), size - used);
  frame::range_selection selection = frame::select_ranges(header, file_size);
  using kind = frame::range_selection::kind;
  switch (selection.result) {
    case kind::whole:
      check(selection.failure().empty(), "whole file with a failure text");
      break;
    case kind::parts:
      check(selection.failure().empty(), "parts with a failure text");
      check_parts(selection, file_size);
      break;
    case kind::invalid:
    case kind::no_overlap:
      check(!selection.failure().empty(), "416 without a text");
      frame::unsatisfied_content_range(file_size);
      break;
  }
  if (header.empty()) check(selection.result == kind::whole, "empty header not the whole file");
  return 0;
}
