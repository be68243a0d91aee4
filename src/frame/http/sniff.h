// Content sniffing: the media type of a body that nobody declared, judged from
// its first bytes. The HTTP server uses it for answers sent without a
// Content-Type, and the static file server for files of unknown extension.
#pragma once

#include <cstddef>
#include <string_view>

namespace frame {

// The most bytes of a body that sniff_content_type() looks at.
inline constexpr std::size_t sniff_length = 512;

// Returns the Content-Type of a body that begins with `data`, following the
// WHATWG MIME Sniffing standard's rules for a resource of unknown type, with
// the scriptable types (HTML, XML, PDF) allowed. Only the first sniff_length
// bytes of `data` are read; callers may pass the whole body or just its head.
//
// Besides the standard's own signatures it recognises fonts and WebAssembly
// modules, and it names the character set of text: "text/html; charset=utf-8",
// "text/xml; charset=utf-8", "text/plain; charset=utf-16be" / "utf-16le" /
// "utf-8" after a byte order mark. Data that matches no signature is
// "text/plain; charset=utf-8" when it holds no binary data byte (0x00-0x08,
// 0x0B, 0x0E-0x1A, 0x1C-0x1F) and "application/octet-stream" otherwise, so
// empty data is "text/plain; charset=utf-8".
//
// The result is never empty and views a string with static storage, so it
// stays valid for the life of the program. Safe to call from any thread.
std::string_view sniff_content_type(std::string_view data);

}  // namespace frame
