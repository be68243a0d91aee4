// The store's date-time texts and integer counts. The input is read as a
// column's text, and its first eight bytes (little-endian, zero-padded) as a
// column's integer. Whatever reads as a date-time must come back unchanged
// through its RFC 3339 text, which the same parser accepts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/date_time.h"

namespace {

void check(bool holds, const char* what, const std::string& text) {
  if (holds) return;
  std::fprintf(stderr, "date_time_fuzz: %s: \"%s\"\n", what, text.c_str());
  std::abort();
}

void check_value(const store::date_time& value, const std::string& text) {
  check(value.fraction >= std::chrono::nanoseconds(0) && value.fraction < std::chrono::seconds(1),
        "fraction outside [0, 1 s)", text);
  check(!value.offset || *value.offset != std::chrono::minutes(0), "zero offset kept", text);
}

// A text of a four-digit year reads back as the same value.
void check_round_trip(const store::date_time& value, const std::string& text) {
  std::string rfc3339 = store::rfc3339_text(value);
  bool four_digit_year = rfc3339.size() > 4 && rfc3339[0] != '-' && rfc3339[4] == '-';
  if (!four_digit_year || value == store::zero_time()) return;
  check(store::parse_date_time(rfc3339) == value, "RFC 3339 text reads back differently",
        text + " -> " + rfc3339);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  store::date_time parsed = store::parse_date_time(text);
  check_value(parsed, text);
  check_round_trip(parsed, text);

  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8 && i < size; ++i) bits |= std::uint64_t{data[i]} << (8 * i);
  store::date_time counted = store::date_time_from_count(static_cast<std::int64_t>(bits));
  check_value(counted, std::to_string(static_cast<std::int64_t>(bits)));
  check_round_trip(counted, std::to_string(static_cast<std::int64_t>(bits)));
  return 0;
}
