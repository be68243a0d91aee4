// Content sniffing after the WHATWG MIME Sniffing standard: "rules for
// identifying a resource with an unknown MIME type", scriptable types allowed.
// The signature tables below follow the standard's tables row by row and in
// its order; the steps of sniff_content_type() follow its algorithm.
#include "frame/http/sniff.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

namespace frame {
namespace {

using namespace std::string_view_literals;

// Where the pattern must start: at the first byte, or after any whitespace
// bytes (TAB, LF, FF, CR, SPACE) that lead the data.
enum class leading { at_start, after_ws };
// What may follow the pattern: anything, or a tag-terminating byte (SPACE or
// ">"), so that "<HTML" matches "<html>" but not "<htmlx".
enum class ending { any_next, tag_end };
using enum leading;
using enum ending;

// A row of a signature table. The data matches when, for every index i of
// the pattern, (byte i & mask[i]) == pattern[i]. An empty mask means every
// bit counts; a mask byte of 0xDF makes an ASCII letter match in either case.
struct signature {
  std::string_view pattern;
  std::string_view mask;
  leading lead;
  ending end;
  std::string_view type;
};

constexpr auto html = "text/html; charset=utf-8"sv;
constexpr auto xml = "text/xml; charset=utf-8"sv;
constexpr auto plain_text = "text/plain; charset=utf-8"sv;
constexpr auto binary = "application/octet-stream"sv;

// Markup and PDF: the types a browser may treat as scriptable.
constexpr signature markup_signatures[] = {
    {"<!DOCTYPE HTML"sv, "\xFF\xFF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xFF\xDF\xDF\xDF\xDF"sv, after_ws,
     tag_end, html},
    {"<HTML"sv, "\xFF\xDF\xDF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<HEAD"sv, "\xFF\xDF\xDF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<SCRIPT"sv, "\xFF\xDF\xDF\xDF\xDF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<IFRAME"sv, "\xFF\xDF\xDF\xDF\xDF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<H1"sv, "\xFF\xDF\xFF"sv, after_ws, tag_end, html},
    {"<DIV"sv, "\xFF\xDF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<FONT"sv, "\xFF\xDF\xDF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<TABLE"sv, "\xFF\xDF\xDF\xDF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<A"sv, "\xFF\xDF"sv, after_ws, tag_end, html},
    {"<STYLE"sv, "\xFF\xDF\xDF\xDF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<TITLE"sv, "\xFF\xDF\xDF\xDF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<B"sv, "\xFF\xDF"sv, after_ws, tag_end, html},
    {"<BODY"sv, "\xFF\xDF\xDF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<BR"sv, "\xFF\xDF\xDF"sv, after_ws, tag_end, html},
    {"<P"sv, "\xFF\xDF"sv, after_ws, tag_end, html},
    {"<!--"sv, ""sv, after_ws, tag_end, html},
    {"<?xml"sv, ""sv, after_ws, any_next, xml},
    {"%PDF-"sv, ""sv, at_start, any_next, "application/pdf"sv},
};

// PostScript and the byte order marks of Unicode text.
constexpr signature text_signatures[] = {
    {"%!PS-Adobe-"sv, ""sv, at_start, any_next, "application/postscript"sv},
    {"\xFE\xFF"sv, ""sv, at_start, any_next, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFE"sv, ""sv, at_start, any_next, "text/plain; charset=utf-16le"sv},
    {"\xEF\xBB\xBF"sv, ""sv, at_start, any_next, plain_text},
};

constexpr signature image_signatures[] = {
    {"\0\0\1\0"sv, ""sv, at_start, any_next, "image/x-icon"sv},  // icon
    {"\0\0\2\0"sv, ""sv, at_start, any_next, "image/x-icon"sv},  // cursor
    {"BM"sv, ""sv, at_start, any_next, "image/bmp"sv},
    {"GIF87a"sv, ""sv, at_start, any_next, "image/gif"sv},
    {"GIF89a"sv, ""sv, at_start, any_next, "image/gif"sv},
    {"RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv, at_start,
     any_next, "image/webp"sv},
    {"\x89PNG\r\n\x1A\n"sv, ""sv, at_start, any_next, "image/png"sv},
    {"\xFF\xD8\xFF"sv, ""sv, at_start, any_next, "image/jpeg"sv},
};

// The fixed-pattern audio and video types; MP4 and WebM need the algorithms
// further down.
constexpr signature audio_video_signatures[] = {
    {".snd"sv, ""sv, at_start, any_next, "audio/basic"sv},
    {"FORM\0\0\0\0AIFF"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, at_start, any_next,
     "audio/aiff"sv},
    {"ID3"sv, ""sv, at_start, any_next, "audio/mpeg"sv},
    {"OggS\0"sv, ""sv, at_start, any_next, "application/ogg"sv},
    {"MThd\0\0\0\6"sv, ""sv, at_start, any_next, "audio/midi"sv},
    {"RIFF\0\0\0\0AVI "sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, at_start, any_next,
     "video/avi"sv},
    {"RIFF\0\0\0\0WAVE"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, at_start, any_next,
     "audio/wave"sv},
};

// An Embedded OpenType font carries its "LP" magic at offset 34, after a
// header whose first 34 bytes vary from font to font.
constexpr auto eot_pattern =
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
    "LP"sv;
constexpr auto eot_mask =
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
    "\xFF\xFF"sv;
static_assert(eot_pattern.size() == 36 && eot_pattern.substr(34) == "LP");

constexpr signature font_signatures[] = {
    {eot_pattern, eot_mask, at_start, any_next, "application/vnd.ms-fontobject"sv},
    {"\0\1\0\0"sv, ""sv, at_start, any_next, "font/ttf"sv},
    {"OTTO"sv, ""sv, at_start, any_next, "font/otf"sv},
    {"ttcf"sv, ""sv, at_start, any_next, "font/collection"sv},
    {"wOFF"sv, ""sv, at_start, any_next, "font/woff"sv},
    {"wOF2"sv, ""sv, at_start, any_next, "font/woff2"sv},
};

// Archives, then WebAssembly modules. RAR archives begin with "Rar!"; the two
// rows are the format's version 1.5 to 4 and version 5 markers.
constexpr signature application_signatures[] = {
    {"\x1F\x8B\x08"sv, ""sv, at_start, any_next, "application/x-gzip"sv},
    {"PK\3\4"sv, ""sv, at_start, any_next, "application/zip"sv},
    {"Rar!\x1A\x07\0"sv, ""sv, at_start, any_next, "application/x-rar-compressed"sv},
    {"Rar!\x1A\x07\1\0"sv, ""sv, at_start, any_next, "application/x-rar-compressed"sv},
    {"\0asm"sv, ""sv, at_start, any_next, "application/wasm"sv},
};

// A row can match only if its mask covers the whole pattern and keeps every
// pattern bit; checked at compile time so that a mistyped row cannot ship.
constexpr bool well_formed(std::span<const signature> table) {
  return std::all_of(table.begin(), table.end(), [](const signature& row) {
    if (row.mask.empty()) return !row.pattern.empty();
    if (row.mask.size() != row.pattern.size()) return false;
    for (std::size_t i = 0; i < row.pattern.size(); ++i) {
      if ((row.pattern[i] & row.mask[i]) != row.pattern[i]) return false;
    }
    return true;
  });
}
static_assert(well_formed(markup_signatures));
static_assert(well_formed(text_signatures));
static_assert(well_formed(image_signatures));
static_assert(well_formed(audio_video_signatures));
static_assert(well_formed(font_signatures));
static_assert(well_formed(application_signatures));

std::uint8_t byte_at(std::string_view data, std::size_t index) {
  return static_cast<std::uint8_t>(data[index]);
}

bool is_whitespace_byte(std::uint8_t b) {
  return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
}

bool is_tag_terminating_byte(std::uint8_t b) { return b == ' ' || b == '>'; }

bool is_binary_data_byte(std::uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

bool matches(const signature& row, std::string_view data) {
  std::size_t start = 0;
  if (row.lead == after_ws) {
    while (start < data.size() && is_whitespace_byte(byte_at(data, start))) ++start;
  }
  std::string_view rest = data.substr(start);
  if (rest.size() < row.pattern.size()) return false;
  for (std::size_t i = 0; i < row.pattern.size(); ++i) {
    std::uint8_t mask = row.mask.empty() ? 0xFF : static_cast<std::uint8_t>(row.mask[i]);
    if ((byte_at(rest, i) & mask) != static_cast<std::uint8_t>(row.pattern[i])) return false;
  }
  if (row.end == any_next) return true;
  return rest.size() > row.pattern.size() &&
         is_tag_terminating_byte(byte_at(rest, row.pattern.size()));
}

std::optional<std::string_view> first_match(std::span<const signature> table,
                                            std::string_view data) {
  for (const signature& row : table) {
    if (matches(row, data)) return row.type;
  }
  return std::nullopt;
}

// An MP4 file opens with an "ftyp" box whose major brand, or one of whose
// compatible brands, starts with "mp4".
bool is_mp4(std::string_view data) {
  if (data.size() < 12) return false;
  std::uint32_t box_size = 0;
  for (std::size_t i = 0; i < 4; ++i) box_size = box_size << 8 | byte_at(data, i);
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  // Bytes 12 to 15 hold the minor version; the compatible brands follow.
  for (std::size_t offset = 16; offset < box_size; offset += 4) {
    if (data.substr(offset, 3) == "mp4") return true;
  }
  return false;
}

// The length in bytes of the EBML variable-size integer that starts at
// `index`: one more than the number of leading zero bits of its first byte,
// at most eight.
std::size_t vint_length(std::string_view data, std::size_t index) {
  return std::min<std::size_t>(1 + std::countl_zero(byte_at(data, index)), 8);
}

// A WebM file is an EBML document whose header, within its first 38 bytes,
// holds a DocType element (ID 0x4282) with the value "webm".
bool is_webm(std::string_view data) {
  if (data.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  for (std::size_t index = 4; index < data.size() && index < 38; ++index) {
    if (data.substr(index, 2) != "\x42\x82"sv) continue;
    index += 2;
    if (index >= data.size()) return false;
    index += vint_length(data, index);
    if (index + 4 > data.size()) return false;
    if (data.substr(index, 4) == "webm") return true;
  }
  return false;
}

std::optional<std::string_view> sniff_audio_or_video(std::string_view data) {
  if (auto type = first_match(audio_video_signatures, data)) return type;
  if (is_mp4(data)) return "video/mp4"sv;
  if (is_webm(data)) return "video/webm"sv;
  return std::nullopt;
}

bool has_binary_data_byte(std::string_view data) {
  return std::any_of(data.begin(), data.end(),
                     [](char c) { return is_binary_data_byte(static_cast<std::uint8_t>(c)); });
}

}  // namespace

std::string_view sniff_content_type(std::string_view data) {
  data = data.substr(0, sniff_length);
  if (auto type = first_match(markup_signatures, data)) return *type;
  if (auto type = first_match(text_signatures, data)) return *type;
  if (auto type = first_match(image_signatures, data)) return *type;
  if (auto type = sniff_audio_or_video(data)) return *type;
  if (auto type = first_match(font_signatures, data)) return *type;
  if (auto type = first_match(application_signatures, data)) return *type;
  return has_binary_data_byte(data) ? binary : plain_text;
}

}  // namespace frame
