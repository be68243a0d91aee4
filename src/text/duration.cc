#include "text/duration.h"

#include <cstdint>
#include <cstdio>

namespace text {
namespace {

// Appends `value` in decimal, then a point and the `digits`-wide fraction
// `fraction` with its trailing zeros dropped (and the point when none is left).
void append_decimal(std::string& out, std::int64_t value, std::int64_t fraction, int digits) {
  out += std::to_string(value);
  if (fraction == 0) return;
  char text[16];
  std::snprintf(text, sizeof text, "%0*lld", digits, static_cast<long long>(fraction));
  std::string_view f(text);
  while (f.back() == '0') f.remove_suffix(1);
  out += '.';
  out += f;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  std::int64_t ns = duration.count();
  if (ns > 60'000'000'000) ns -= ns % 1'000'000'000;
  std::string out;
  if (ns == 0) return "0s";
  if (ns < 1'000) return std::to_string(ns) + "ns";
  if (ns < 1'000'000) {
    append_decimal(out, ns / 1'000, ns % 1'000, 3);
    return out + "µs";
  }
  if (ns < 1'000'000'000) {
    append_decimal(out, ns / 1'000'000, ns % 1'000'000, 6);
    return out + "ms";
  }
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t hours = seconds / 3600;
  std::int64_t minutes = seconds / 60 % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  append_decimal(out, seconds % 60, ns % 1'000'000'000, 9);
  return out + "s";
}

}  // namespace text
