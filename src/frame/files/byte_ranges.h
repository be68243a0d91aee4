// The Range header of a request for a file: which bytes to send (RFC 9110,
// section 14: the "bytes" unit only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace frame {

// `length` bytes from `start`; never empty, always within the file.
struct byte_range {
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  bool operator==(const byte_range&) const = default;
};

// What a Range header selects of a file of a given size.
struct range_selection {
  enum class kind {
    whole,       // send the whole file with 200
    parts,       // send `parts` with 206
    invalid,     // 416 "invalid range"
    no_overlap,  // 416 "invalid range: failed to overlap"
  };
  kind result = kind::whole;
  std::vector<byte_range> parts;  // in the order asked, overlaps kept

  // The plain-text message of a 416 answer; empty unless the selection failed.
  std::string_view failure() const;
};

// Reads a Range header against a file of `size` bytes.
//
// Syntax: "bytes=" (unit case-insensitive) and a comma-separated list of
// first-last, first- and -suffix, with optional whitespace around the
// commas and empty list elements ignored; at least one range must be given,
// and each position is decimal digits only. Anything else, a first position
// after its last, or another unit, is invalid.
//
// Meaning: a range starting at or past the end of the file, and a suffix of
// zero bytes or on an empty file, does not overlap and is dropped; a last
// position past the end, or a suffix longer than the file, is cut to the
// file. Then: an empty header selects the whole file; none overlapping is
// no_overlap, except for an empty file, which gets the whole (empty) file;
// ranges whose lengths add up to more than the file size select the whole
// file instead (many overlapping ranges are cheaper sent as one).
range_selection select_ranges(std::string_view header, std::uint64_t size);

// "bytes <first>-<last>/<size>", the Content-Range of one part.
std::string content_range(const byte_range& range, std::uint64_t size);

// "bytes */<size>", the Content-Range of a 416 for ranges that do not overlap.
std::string unsatisfied_content_range(std::uint64_t size);

}  // namespace frame
