// Reading the date of a conditional request header (If-Modified-Since,
// If-Unmodified-Since, If-Range). Writing one is http_date() in response.h.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace frame {

// The moment that an HTTP date names, in seconds since the epoch, or nothing
// when `text` is no HTTP date. Accepts the three forms a recipient must:
//   IMF-fixdate   "Sun, 06 Nov 1994 08:49:37 GMT"
//   RFC 850       "Sunday, 06-Nov-94 08:49:37 GMT" (00-69 are 20xx, 70-99 19xx)
//   asctime       "Sun Nov  6 08:49:37 1994"
// Names are case-sensitive; the day of the month must exist in its month,
// hours run to 23, minutes and seconds to 59. The weekday must be a valid
// name but is not checked against the date. Safe to call from any thread.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace frame
