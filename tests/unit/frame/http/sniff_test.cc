/*
 * Checks the content type guessed from the leading bytes of some data. One table pairs sample data
 * with the expected type, and a single test runs every row through sniff_content_type. Two
 * builders assemble the MP4 and WebM headers, whose length fields must agree with their contents
 * or be wrong on purpose. A second test pins the 512-byte window from both sides of its edge.
 */
#include "frame/http/sniff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace frame {
namespace {

using namespace std::string_literals;

constexpr auto html = "text/html; charset=utf-8";
// Also the fallback when no signature matches and no binary byte is present, so a row that expects
// it often shows that a near miss was rejected.
constexpr auto text = "text/plain; charset=utf-8";
// The other fallback, for data that matches nothing but holds at least one binary byte.
constexpr auto binary = "application/octet-stream";

// One row of the table; `what` is printed when the row fails.
struct sniff_case {
  const char* what;
  // A std::string rather than a C string, because many signatures contain NUL bytes.
  std::string data;
  const char* type;
};

// An "ftyp" box of `size` bytes (the size field included) with the given
// major brand and compatible brands, zero-padded to its size.
std::string ftyp_box(std::uint32_t size, const std::string& major, const std::string& brands) {
  // The size goes first, most significant byte first: 24 becomes 00 00 00 18. The casts keep the
  // low eight bits of each shift and are needed because a braced list does not allow narrowing.
  std::string box{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
  // Four zero bytes stand between the major brand and the compatible ones, so the brands start at
  // offset 16. Without the s suffix the zeros would be read as an empty C string and the brands
  // would move to offset 12.
  box += "ftyp" + major + "\0\0\0\0"s + brands;
  // Pads with zeros, or cuts if the parts are longer than `size`. With size 24 and one compatible
  // brand, the 20 bytes built so far gain four zeros.
  box.resize(size, '\0');
  return box;
}

// The start of an EBML header whose DocType element holds `doc_type`.
std::string ebml_header(const std::string& doc_type) {
  // The length of the doc type is a single byte with the top bit set as a marker and the length in
  // the low seven bits, so "webm" gives 0x84 and "matroska" 0x88. That holds only for short names.
  // With "webm" the doc type ends at byte 16, which is why the table cuts at 16 for a match and at
  // 15 for a miss.
  return "\x1A\x45\xDF\xA3\x9F"s + "\x42\x86\x81\x01"s + "\x42\x82"s +
         char(0x80 | doc_type.size()) + doc_type + "\x42\x87\x81\x02"s;
}

// Data with an embedded NUL needs the s suffix: "plain\0text" without it would stop at "plain" and
// be sniffed as text. Many rows come in pairs, a signature and a near miss such as "<p>" and
// "<pre>", so loosening a pattern breaks the second of the pair.
std::vector<sniff_case> sniff_cases() {
  return {
      // Nothing to match: text unless a binary data byte is present.
      {"empty data", "", text},
      {"JSON text", "{\n    \"tid\": 1\n}", text},
      {"text with tab, CR, LF, FF and ESC", "a\tb\r\nc\fd\x1B[0m", text},
      {"UTF-8 text without a byte order mark", "na\xC3\xAFve", text},
      {"binary garbage", "\x01\x02\x03garbage\xFE\x7F", binary},
      {"NUL in otherwise plain text", "plain\0text"s, binary},
      {"vertical tab is a binary byte", "line\vline", binary},

      // HTML: case-insensitive, after leading whitespace, ended by space or >.
      {"doctype after spaces", "  <!DOCTYPE html>", html},
      {"doctype in lower case", "<!doctype html>", html},
      {"every whitespace byte leads", "\t\n\f\r <html>", html},
      {"html tag", "<html>", html},
      {"mixed-case tag ended by space", "<HtMl lang=en>", html},
      {"tag not ended", "<htmlx>", text},
      {"tag cut off at the end of the data", "<html", text},
      {"vertical tab does not lead whitespace", "\v<html>", binary},
      {"head", "<head>", html},
      {"script", "<script src=x>", html},
      {"iframe", "<IFRAME>", html},
      {"h1", "<h1>Title</h1>", html},
      {"h2 is not a pattern", "<h2>Title</h2>", text},
      {"div", "<div>", html},
      {"font", "<font>", html},
      {"table", "<table>", html},
      {"a", "<a href=x>", html},
      {"abbr is not a", "<abbr>", text},
      {"style", "<style>", html},
      {"title", "<title>", html},
      {"b", "<b>", html},
      {"body", "<body>", html},
      {"br", "<br>", html},
      {"p", "<p>", html},
      {"pre is not p", "<pre>", text},
      {"comment", "<!-- note -->", html},
      {"comment not ended", "<!--note-->", text},

      // XML and PDF: exact case; XML after whitespace, PDF only at the start.
      {"xml declaration", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml after a line feed", "\n<?xml", "text/xml; charset=utf-8"},
      {"xml in upper case", "<?XML", text},
      {"pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj", "application/pdf"},
      {"pdf after a space", " %PDF-1.4", text},

      // PostScript and byte order marks.
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"postscript after a space", " %!PS-Adobe-3.0", text},
      {"UTF-16BE mark", "\xFE\xFF\0h\0i"s, "text/plain; charset=utf-16be"},
      {"UTF-16LE mark", "\xFF\xFEh\0i\0"s, "text/plain; charset=utf-16le"},
      {"UTF-8 mark", "\xEF\xBB\xBFhi", text},
      {"UTF-8 mark before markup", "\xEF\xBB\xBF<html>", text},

      // Images.
      {"icon", "\0\0\1\0\1\0"s, "image/x-icon"},
      {"cursor", "\0\0\2\0\1\0"s, "image/x-icon"},
      {"bmp", "BM\x36\0\0\0"s, "image/bmp"},
      {"gif87a", "GIF87a\1\0\1\0"s, "image/gif"},
      {"gif89a", "GIF89a\1\0\1\0"s, "image/gif"},
      {"gif of an unknown version", "GIF88a", text},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"png with a damaged line end", "\x89PNG\n\x1A\n\0\0\0\rIHDR"s, binary},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s, "image/jpeg"},

      // Audio and video.
      {"au", ".snd\0\0\0\x18"s, "audio/basic"},
      {"aiff", "FORM\0\0\x10\0AIFFCOMM"s, "audio/aiff"},
      {"mp3 with id3 tag", "ID3\x04\0\0\0\0\0\0"s, "audio/mpeg"},
      {"ogg", "OggS\0\2\0\0"s, "application/ogg"},
      {"midi", "MThd\0\0\0\6\0\1"s, "audio/midi"},
      {"midi with a wrong header length", "MThd\0\0\0\7\0\1"s, binary},
      {"avi", "RIFF\x10\0\0\0AVI LIST"s, "video/avi"},
      {"wave", "RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"riff of another kind", "RIFF\x10\0\0\0ACON"s, binary},
      {"mp4 by major brand", ftyp_box(24, "mp42", "isom"), "video/mp4"},
      {"mp4 by the last compatible brand", ftyp_box(28, "isom", "iso2avc1mp41"), "video/mp4"},
      {"ftyp box without an mp4 brand", ftyp_box(24, "qt  ", "qt  "), binary},
      {"ftyp box larger than the data", ftyp_box(24, "mp42", "").substr(0, 20), binary},
      {"ftyp box of a size not a multiple of four", ftyp_box(22, "mp42", ""), binary},
      // Images are tried first: a 256-byte box has the size field 00 00 01 00.
      {"ftyp box that also reads as an icon", ftyp_box(256, "mp42", ""), "image/x-icon"},
      {"webm", ebml_header("webm"), "video/webm"},
      {"webm data that ends with its doc type", ebml_header("webm").substr(0, 16), "video/webm"},
      {"webm doc type cut short", ebml_header("webm").substr(0, 15), binary},
      {"doc type size running past the data", "\x1A\x45\xDF\xA3\x9F\x42\x82\x01"s, binary},
      {"matroska is not webm", ebml_header("matroska"), binary},

      // Fonts.
      {"eot", std::string(34, 'x') + "LP\x01\0"s, "application/vnd.ms-fontobject"},
      {"LP before offset 34", std::string(33, 'x') + "LP\x01\0"s, binary},
      {"ttf", "\0\1\0\0\0\x0C"s, "font/ttf"},
      {"otf", "OTTO\0\x0C"s, "font/otf"},
      {"font collection", "ttcf\0\1\0\0"s, "font/collection"},
      {"woff", "wOFF\0\1\0\0"s, "font/woff"},
      {"woff2", "wOF2\0\1\0\0"s, "font/woff2"},

      // Archives and WebAssembly.
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, "application/x-gzip"},
      {"gzip with another method", "\x1F\x8B\x07\0\0\0\0\0"s, binary},
      {"zip", "PK\3\4\x14\0"s, "application/zip"},
      {"rar 4", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\1\0"s, "application/x-rar-compressed"},
      {"wasm", "\0asm\1\0\0\0"s, "application/wasm"},
  };
}

TEST(SniffContentType, NamesTheTypeOfEachSignatureFamily) {
  // A failing row does not stop the loop, so one run reports every row that is wrong.
  for (const sniff_case& c : sniff_cases()) {
    EXPECT_EQ(sniff_content_type(c.data), c.type) << c.what;
  }
}

TEST(SniffContentType, LooksAtTheFirst512BytesOnly) {
  // "<html>" that ends exactly at byte 512 is seen; one byte later it is not.
  std::string fits = std::string(506, ' ') + "<html>";
  // 507 spaces and the 6 characters of the tag make 513 bytes. The closing ">" falls outside the
  // window, and a tag that is not ended is no match.
  std::string beyond = std::string(507, ' ') + "<html>";
  EXPECT_EQ(sniff_content_type(fits), html);
  EXPECT_EQ(sniff_content_type(beyond), text);

  // A binary data byte counts at index 511 and not at index 512.
  EXPECT_EQ(sniff_content_type(std::string(511, 'a') + '\0'), binary);
  // Here the NUL is byte 513, so only the 512 letters count and the data is text.
  EXPECT_EQ(sniff_content_type(std::string(512, 'a') + '\0'), text);

  // An "mp4" brand beyond byte 512 is not seen, even inside a declared box.
  std::string brands = std::string(500, 'x') + "mp41";
  // The brands start at offset 16, so "mp41" lies at 516 to 519, past the window. The size 520 is
  // a multiple of four and matches the data, which leaves the window as the reason for the miss.
  EXPECT_EQ(sniff_content_type(ftyp_box(520, "isom", brands)), binary);
  // Now "mp41" lies at 500 to 503, inside the window. The parts make 504 bytes and are padded to
  // the declared 508.
  EXPECT_EQ(sniff_content_type(ftyp_box(508, "isom", std::string(484, 'x') + "mp41")), "video/mp4");
}

}  // namespace
}  // namespace frame
