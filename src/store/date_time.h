// Date-time values read from columns declared DATE, DATETIME or TIMESTAMP, and
// their RFC 3339 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace store {

// A point in time with the zone offset it was written with.
struct date_time {
  std::chrono::sys_seconds utc_seconds{};      // whole seconds since 1970-01-01T00:00:00Z
  std::chrono::nanoseconds fraction{};         // [0, 1 s) after utc_seconds
  std::optional<std::chrono::minutes> offset;  // none for UTC; never zero

  friend bool operator==(const date_time&, const date_time&) = default;
};

// 0001-01-01T00:00:00Z, the value of a text that reads as no date-time.
date_time zero_time();

// An INTEGER in such a column: milliseconds since 1970-01-01 UTC when its
// magnitude exceeds 10^12, seconds otherwise. In UTC.
date_time date_time_from_count(std::int64_t count);

// A TEXT in such a column, with one trailing Z ignored: a date (YYYY-MM-DD),
// optionally followed by a blank or T and HH:MM, or HH:MM:SS with an optional
// fraction (point or comma, digits of which the first nine count) and an
// optional offset (+HH:MM or -HH:MM). Without an offset, or with a zero one,
// the value is in UTC. Any other text gives zero_time().
date_time parse_date_time(std::string_view text);

// RFC 3339: 2023-07-01T12:34:56.5+02:00, the fraction without trailing zeros
// and left out when zero, Z for UTC.
std::string rfc3339_text(const date_time& value);

}  // namespace store
