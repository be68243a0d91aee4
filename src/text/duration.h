// The short form of a duration that the access log's latency column and the
// server's notices show. Pure function; safe from any thread.
#pragma once

#include <chrono>
#include <string>

namespace text {

// "0s", "999ns", "1.234µs", "1.234567ms", "1m5s", "2h0m3s": the largest unit
// below the duration with its fraction, trailing zeros dropped. Durations
// above one minute are cut to whole seconds first.
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace text
