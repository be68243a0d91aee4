/*
 * Converts date-times between text, integer counts and date_time. Parsing moves a cursor over the
 * text, checks the ranges and stores the instant in UTC, with the fraction and a non-zero offset
 * beside it; text that fits no layout gives zero_time(), not a failure. Formatting adds the offset
 * back and derives the civil date in 64-bit arithmetic.
 */
#include "store/date_time.h"

#include <cstdio>

namespace store {
namespace {

using namespace std::chrono;

constexpr std::int64_t millisecond_threshold = 1'000'000'000'000;  // 10^12
constexpr std::int64_t seconds_per_day = 86'400;

// Rounds down where C++ division rounds towards zero, so that instants before 1970 land in the
// right day: floor_div(-1, 86400) is -1, not 0. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Reads the text of one date-time, left to right; each read advances only
// when it matches.
class reader {
 public:
  explicit reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool one_of(std::string_view chars, char& out) {
    if (pos_ >= text_.size() || chars.find(text_[pos_]) == std::string_view::npos) return false;
    out = text_[pos_++];
    return true;
  }

  // Exactly `count` decimal digits.
  bool digits(int count, int& out) {
    // The cursor never passes the end, so this subtraction cannot wrap. It and `out` change only
    // once all digits have matched.
    if (text_.size() - pos_ < static_cast<std::size_t>(count)) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }

  // A point or comma and one or more digits; the first nine count.
  bool fraction(nanoseconds& out) {
    char mark;
    std::size_t start = pos_;
    if (!one_of(".,", mark)) return false;
    std::int64_t nanos = 0;
    int counted = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (counted < 9) {
        nanos = nanos * 10 + (text_[pos_] - '0');
        ++counted;
      }
      ++pos_;
    }
    // A mark without digits is put back, so the caller finds it as leftover text and rejects the
    // whole, as with "12:00:00.".
    if (counted == 0) {
      pos_ = start;
      return false;
    }
    // Scales to nanoseconds: ".25" has read 25 from two digits, and seven more tens make
    // 250,000,000.
    for (; counted < 9; ++counted) nanos *= 10;
    out = nanoseconds(nanos);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct clock_time {
  int hours = 0, minutes = 0, seconds = 0;
  nanoseconds fraction{};
};

bool read_date(reader& r, year_month_day& out) {
  int y, m, d;
  if (!(r.digits(4, y) && r.literal('-') && r.digits(2, m) && r.literal('-') && r.digits(2, d))) {
    return false;
  }
  out = year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)};
  // Catches days the month lacks: 2023-02-29 is refused, 2024-02-29 passes.
  return out.ok();
}

// HH:MM, or HH:MM:SS with an optional fraction; `with_seconds` tells which.
bool read_clock(reader& r, clock_time& out, bool& with_seconds) {
  if (!(r.digits(2, out.hours) && r.literal(':') && r.digits(2, out.minutes))) return false;
  with_seconds = r.literal(':');
  if (with_seconds) {
    if (!r.digits(2, out.seconds)) return false;
    r.fraction(out.fraction);
  }
  return out.hours < 24 && out.minutes < 60 && out.seconds < 60;
}

bool read_offset(reader& r, minutes& out) {
  char sign;
  int h, m;
  if (!(r.one_of("+-", sign) && r.digits(2, h) && r.literal(':') && r.digits(2, m))) return false;
  if (h > 23 || m > 59) return false;
  out = hours(h) + minutes(m);
  if (sign == '-') out = -out;
  return true;
}

// The grammar of the nine accepted layouts: date [sep clock [offset]], where
// a fraction or an offset needs the seconds.
std::optional<date_time> read_date_time(std::string_view text) {
  reader r(text);
  year_month_day date;
  if (!read_date(r, date)) return std::nullopt;
  clock_time clock;
  minutes offset{0};
  if (!r.at_end()) {
    char separator;
    bool with_seconds = false;
    if (!r.one_of(" T", separator) || !read_clock(r, clock, with_seconds)) return std::nullopt;
    if (with_seconds && !r.at_end() && !read_offset(r, offset)) return std::nullopt;
  }
  if (!r.at_end()) return std::nullopt;
  date_time value;
  // The clock was written in local time, so 12:00:00+02:00 is stored as 10:00:00 UTC.
  value.utc_seconds = sys_days(date) + hours(clock.hours) + minutes(clock.minutes) +
                      seconds(clock.seconds) - offset;
  value.fraction = clock.fraction;
  if (offset != minutes(0)) value.offset = offset;
  return value;
}

// The civil date of a day count since 1970-01-01, for any count: instants
// from millisecond counts reach far past the years std::chrono::year holds.
struct civil_date {
  std::int64_t year;
  unsigned month, day;
};

// Years start in March here, which puts the leap day last, and 146,097 days make a 400-year era.
// Day 0 becomes 719,468: era 4, day_of_era 135,080, year_of_era 369, day_of_year 306,
// shifted_month 10, hence 1 January 1970.
civil_date civil_from_days(std::int64_t days) {
  days += 719'468;  // from 0000-03-01
  std::int64_t era = floor_div(days, 146'097);
  std::int64_t day_of_era = days - era * 146'097;
  // Takes out the leap days passed so far: day 1460, a leap day, becomes 1459 and stays in year 3
  // instead of starting year 4.
  std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // March is 0
  unsigned day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  unsigned month =
      static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string year_text(std::int64_t year) {
  char buffer[32];
  // The sign is written apart so that four digits remain: -5 gives -0005.
  if (year < 0) {
    std::snprintf(buffer, sizeof buffer, "-%04lld", -static_cast<long long>(year));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
  }
  return buffer;
}

std::string fraction_text(nanoseconds fraction) {
  if (fraction == nanoseconds(0)) return "";
  char digits[16];
  // The padding keeps leading zeros, and the trailing ones are then cut: 5 ms gives ".005".
  std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(fraction.count()));
  std::string text = digits;
  text.erase(text.find_last_not_of('0') + 1);
  return "." + text;
}

std::string offset_text(std::optional<minutes> offset) {
  if (!offset) return "Z";
  // The sign comes from the total, since -30 / 60 is 0 and would lose it: -30 gives "-00:30".
  long long total = offset->count();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", total < 0 ? '-' : '+',
                (total < 0 ? -total : total) / 60, (total < 0 ? -total : total) % 60);
  return buffer;
}

}  // namespace

date_time zero_time() {
  date_time value;
  value.utc_seconds = sys_days(year{1} / January / 1);
  return value;
}

date_time date_time_from_count(std::int64_t count) {
  date_time value;
  // Larger counts are milliseconds, the rest, the threshold included, seconds: 1,700,000,000,000
  // and 1,700,000,000 give the same instant.
  if (count > millisecond_threshold || count < -millisecond_threshold) {
    // Rounding down keeps the fraction from going negative: -1,000,000,000,001 gives second
    // -1,000,000,001 and 999 ms.
    value.utc_seconds = sys_seconds(seconds(floor_div(count, 1000)));
    value.fraction = milliseconds((count % 1000 + 1000) % 1000);  // whole * 1000 may overflow
  } else {
    value.utc_seconds = sys_seconds(seconds(count));
  }
  return value;
}

date_time parse_date_time(std::string_view text) {
  if (text.ends_with('Z')) text.remove_suffix(1);
  return read_date_time(text).value_or(zero_time());
}

std::string rfc3339_text(const date_time& value) {
  std::int64_t local = value.utc_seconds.time_since_epoch().count();
  // Undoes the subtraction made in parsing, so that the local clock is printed before its offset.
  if (value.offset) local += value.offset->count() * 60;
  std::int64_t days = floor_div(local, seconds_per_day);
  std::int64_t second_of_day = local - days * seconds_per_day;
  civil_date date = civil_from_days(days);
  char clock[64];
  std::snprintf(clock, sizeof clock, "-%02u-%02uT%02lld:%02lld:%02lld", date.month, date.day,
                static_cast<long long>(second_of_day / 3600),
                static_cast<long long>(second_of_day / 60 % 60),
                static_cast<long long>(second_of_day % 60));
  return year_text(date.year) + clock + fraction_text(value.fraction) + offset_text(value.offset);
}

}  // namespace store
