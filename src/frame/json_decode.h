// Decoding a JSON request body into a described record (see json_record.h).
//
// Exactly one JSON value is read from the start of the body; nothing after it
// is read or examined. Rules:
//  - a syntax error, a value cut short, an empty or all-white-space body is a
//    failure found before anything is stored: the record is left untouched;
//  - a top-level null succeeds and leaves the record untouched; an array,
//    string, number or boolean at the top is a type error (record untouched);
//  - members match fields by key: exactly first, otherwise ignoring ASCII
//    case with U+212A (Kelvin sign) as k and U+017F (long s) as s; unknown
//    members are skipped; a later member for the same field wins;
//  - an integer field takes only a whole-number literal within the signed
//    64-bit range (not 5.0, 1e3, "5", true, objects or arrays); a text field
//    only a string; null leaves a field as it was;
//  - a type error does not stop decoding: later members are still stored, and
//    the first type error is the result;
//  - string escapes are decoded; bytes that are not valid UTF-8 inside a
//    string become U+FFFD.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "frame/body_reader.h"
#include "frame/json_record.h"

namespace frame {

// Returns nothing on success, or the error's text.
std::optional<std::string> decode_json_body(body_reader& body, std::span<const json_field> fields);

}  // namespace frame
