// Decoding a JSON request body into a described record (see json_record.h).
//
// Exactly one JSON value is read from the start of the body; nothing after it
// is examined, and the body is read no further than the read that completed
// the value (reads ask for 4 KiB). Rules:
//  - a syntax error, a value cut short, an empty or all-white-space body, or
//    a failed read of the body is a failure found before anything is stored:
//    the record is left untouched. Objects and arrays nested more than 1000
//    deep count as a syntax error;
//  - a top-level null succeeds and leaves the record untouched; an array,
//    string, number or boolean at the top is a type error (record untouched);
//  - members match fields by key: exactly first, otherwise ignoring ASCII
//    case with U+212A (Kelvin sign) as k and U+017F (long s) as s; unknown
//    members, and members for list fields, are skipped with all they contain;
//    a later member for the same field wins;
//  - an integer field takes only a whole-number literal within the signed
//    64-bit range (not 5.0, 1e3, "5", true, objects or arrays); a text field
//    only a string; null leaves a field as it was;
//  - a type error does not stop decoding: later members are still stored, and
//    the first type error is the result;
//  - string escapes are decoded, an escaped lone UTF-16 surrogate as U+FFFD;
//    each byte that is not part of valid UTF-8 inside a string becomes U+FFFD
//    (keys included, before they are matched).
#pragma once

#include <span>

#include "frame/http/body_reader.h"
#include "frame/json/json_record.h"
#include "text/status.h"

namespace frame {

// Succeeds, or fails with the body's own error text for a failed read,
// otherwise with a text saying what was wrong (it is meant for the request's
// error record, not for a client). `fields` and what they point
// to must stay valid during the call. Safe to call from several threads at
// once on different bodies and records.
text::status decode_json_body(body_reader& body, std::span<const json_field> fields);

}  // namespace frame
