// Converting a column value into an integer or a text field.
#pragma once

#include <cstdint>
#include <string>

#include "store/value.h"
#include "text/status.h"

namespace store {

// Into an integer field: an integer as it is; a text, a blob or a real by its
// decimal text (see decimal.h), which must be a whole number in range; a
// boolean, a date-time or NULL fails. On failure `out` is unchanged and the
// text is e.g. `converting text ("12a") to a int: invalid syntax` or
// "converting NULL to int is unsupported".
text::status convert_to_int(const value& v, std::int64_t& out);

// Into a text field: text and blob bytes unchanged, an integer or a real in
// decimal, a boolean as true or false, a date-time in RFC 3339; NULL fails
// with "converting NULL to string is unsupported", leaving `out` unchanged.
text::status convert_to_text(const value& v, std::string& out);

}  // namespace store
