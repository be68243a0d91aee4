/*
 * Reads an HTTP date by trying three fixed grammars in turn, each on the whole text from its
 * start. A date_reader consumes the text piece by piece and remembers the first mismatch, so the
 * grammar functions run straight through and test for success once, at the end. What they return
 * has the right shape only; to_epoch_seconds() then checks the calendar and clock ranges and
 * converts to seconds.
 */
#include "frame/http/http_date.h"

#include <array>
#include <chrono>

namespace frame {
namespace {

constexpr std::array<std::string_view, 7> short_days = {"Mon", "Tue", "Wed", "Thu",
                                                        "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> long_days = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text that takes the expected pieces one by one; any
// mismatch leaves it failed, so a chain of takes reads as the grammar.
class date_reader {
 public:
  explicit date_reader(std::string_view text) : rest_(text) {}

  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && rest_.empty(); }

  void literal(std::string_view expected) {
    if (ok_ && rest_.starts_with(expected)) {
      rest_.remove_prefix(expected.size());
    } else {
      ok_ = false;
    }
  }

  // Exactly `count` decimal digits.
  int digits(std::size_t count) {
    // Callers ask for four digits at most, so the value cannot overflow an int.
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ok_ || rest_.empty() || rest_[0] < '0' || rest_[0] > '9') {
        ok_ = false;
        // This zero is only a filler: the failed state makes at_end() false, and the caller drops
        // all parts.
        return 0;
      }
      value = value * 10 + (rest_[0] - '0');
      rest_.remove_prefix(1);
    }
    return value;
  }

  // The index of the name in `names` that the text starts with.
  template <std::size_t n>
  int name(const std::array<std::string_view, n>& names) {
    if (ok_) {
      for (std::size_t i = 0; i < n; ++i) {
        // The first match wins, which is enough because no name in a table is the start of
        // another.
        if (rest_.starts_with(names[i])) {
          rest_.remove_prefix(names[i].size());
          return static_cast<int>(i);
        }
      }
    }
    ok_ = false;
    return 0;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

struct date_parts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

void read_time_of_day(date_reader& in, date_parts& parts) {
  parts.hour = in.digits(2);
  in.literal(":");
  parts.minute = in.digits(2);
  in.literal(":");
  parts.second = in.digits(2);
}

std::optional<date_parts> read_imf_fixdate(std::string_view text) {
  date_reader in(text);
  date_parts parts;
  in.name(short_days);
  in.literal(", ");
  parts.day = in.digits(2);
  in.literal(" ");
  // The index counts from 0 and the calendar's months from 1: "Nov" is found at 10 and becomes 11.
  parts.month = in.name(months) + 1;
  in.literal(" ");
  parts.year = in.digits(4);
  in.literal(" ");
  read_time_of_day(in, parts);
  in.literal(" GMT");
  // Besides a mismatch, this rejects text left over after "GMT".
  if (!in.at_end()) return std::nullopt;
  return parts;
}

std::optional<date_parts> read_rfc850_date(std::string_view text) {
  date_reader in(text);
  date_parts parts;
  in.name(long_days);
  in.literal(", ");
  parts.day = in.digits(2);
  in.literal("-");
  parts.month = in.name(months) + 1;
  in.literal("-");
  int two_digit_year = in.digits(2);
  // The two digits 69 become 2069, and 70 becomes 1970.
  parts.year = two_digit_year + (two_digit_year < 70 ? 2000 : 1900);
  in.literal(" ");
  read_time_of_day(in, parts);
  in.literal(" GMT");
  if (!in.at_end()) return std::nullopt;
  return parts;
}

std::optional<date_parts> read_asctime_date(std::string_view text) {
  date_reader in(text);
  date_parts parts;
  in.name(short_days);
  in.literal(" ");
  parts.month = in.name(months) + 1;
  in.literal(" ");
  // The day is two digits or a space and one digit.
  if (text.size() > 8 && text[8] == ' ') {
    // Offset 8 is the first column of the day, after a three-letter weekday, a space, a
    // three-letter month and a space. The padding space is taken here, and one digit is left to
    // read.
    in.literal(" ");
    parts.day = in.digits(1);
  } else {
    parts.day = in.digits(2);
  }
  in.literal(" ");
  read_time_of_day(in, parts);
  in.literal(" ");
  parts.year = in.digits(4);
  if (!in.at_end()) return std::nullopt;
  return parts;
}

std::optional<std::time_t> to_epoch_seconds(const date_parts& parts) {
  namespace chrono = std::chrono;
  chrono::year_month_day date{chrono::year{parts.year},
                              chrono::month{static_cast<unsigned>(parts.month)},
                              chrono::day{static_cast<unsigned>(parts.day)}};
  // The date check refuses days such as 31 February, and year_month_day knows leap years. It has
  // to come before the conversion to sys_days, which would turn such a day into one in March.
  if (!date.ok() || parts.hour > 23 || parts.minute > 59 || parts.second > 59) {
    return std::nullopt;
  }
  auto days = chrono::sys_days{date}.time_since_epoch().count();
  // For 6 November 1994, 08:49:37, this is 9075 days * 86400 + 31777 = 784111777.
  return static_cast<std::time_t>(days) * 86400 + parts.hour * 3600 + parts.minute * 60 +
         parts.second;
}

}  // namespace

std::optional<std::time_t> parse_http_date(std::string_view text) {
  // At most one form can match, since the weekday is followed by a comma, by the rest of its long
  // name or by a space.
  std::optional<date_parts> parts = read_imf_fixdate(text);
  if (!parts) parts = read_rfc850_date(text);
  if (!parts) parts = read_asctime_date(text);
  if (!parts) return std::nullopt;
  return to_epoch_seconds(*parts);
}

}  // namespace frame
