// The access-log layer: the outermost standing layer. It reads the clock,
// runs the rest of the chain, then writes one line per request to standard
// output in a single write:
//
//   [TALLY] 2026/12/20 - 22:40:01 | 200 |     123.456µs |       127.0.0.1 | GET      "/getTasks"
//
// followed by one "Error #01: <text>" line per private request error.
// Colour sequences surround the status and the method when standard output
// is a terminal and TERM is not "dumb" (decided once, at start-up).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "frame/http/context.h"

namespace frame {

// Decides the terminal flag. Call once during start-up, before serving.
void init_access_log();

// The layer itself, for the route table.
void access_log_layer(context& ctx);

// The fields of one line, for formatting and tests.
struct access_entry {
  std::string time_stamp;
  int status = 0;
  std::chrono::nanoseconds latency{0};
  std::string client_address;
  std::string method;
  std::string path;        // decoded path, "?" and the raw query appended
  std::string error_text;  // "Error #01: ...\n" lines, or empty
};

// The whole line: "[TALLY] " and the fields, with the status and the method
// coloured when `colour` is set, then `entry.error_text`.
std::string format_access_line(const access_entry& entry, bool colour);

// "Error #01: <text>\n" for each private error in `errors`, in order,
// numbered among the private ones; binding errors are left out.
std::string private_error_text(const std::vector<request_error>& errors);

}  // namespace frame
