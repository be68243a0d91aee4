/*
 * Times the rest of the chain, then gathers the outcome from the context into one entry, formats
 * it and writes it out. The layer fills the entry and the formatter only lays it out, so the
 * formatter needs no request. Both share one colour flag with start-up, which has to be set before
 * the first request because it is read without a lock.
 */
#include "frame/log/access_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/console/console.h"
#include "frame/log/client_address.h"
#include "text/duration.h"
#include "text/quote.h"

namespace frame {
namespace {

bool terminal_flag = false;

constexpr std::string_view reset_sequence = "\x1b[0m";

std::string_view status_colour(int status) {
  // Codes outside 200 to 499 share the last colour, so 101 looks like 500.
  if (status >= 200 && status < 300) return "\x1b[97;42m";
  if (status >= 300 && status < 400) return "\x1b[90;47m";
  if (status >= 400 && status < 500) return "\x1b[90;43m";
  return "\x1b[97;41m";
}

std::string_view method_colour(std::string_view method) {
  if (method == "GET") return "\x1b[97;44m";
  if (method == "POST") return "\x1b[97;46m";
  if (method == "PUT") return "\x1b[90;43m";
  if (method == "DELETE") return "\x1b[97;41m";
  if (method == "PATCH") return "\x1b[97;42m";
  if (method == "HEAD") return "\x1b[97;45m";
  if (method == "OPTIONS") return "\x1b[90;47m";
  return reset_sequence;
}

}  // namespace

void init_access_log() {
  const char* term = std::getenv("TERM");
  // An unset TERM does not rule out colour; only the exact value "dumb" does.
  terminal_flag = ::isatty(STDOUT_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

std::string private_error_text(const std::vector<request_error>& errors) {
  std::string text;
  int number = 0;
  for (const request_error& error : errors) {
    if (error.type != request_error::kind::private_) continue;
    char lead[32];
    // The number rises only for private errors: a binding error followed by a private one gives
    // just "Error #01: ".
    std::snprintf(lead, sizeof lead, "Error #%02d: ", ++number);
    text += lead + error.text + "\n";
  }
  return text;
}

std::string format_access_line(const access_entry& e, bool colour) {
  // Without colour these are empty, so the appends below serve both forms and the columns stay the
  // same.
  std::string_view on_status = colour ? status_colour(e.status) : "";
  std::string_view on_method = colour ? method_colour(e.method) : "";
  std::string_view off = colour ? reset_sequence : "";
  char status[16];
  std::snprintf(status, sizeof status, "%3d", e.status);

  std::string line = line_prefix();
  line += e.time_stamp;
  line += " |";
  line += on_status;
  line += ' ';
  line += status;
  line += ' ';
  line += off;
  line += "| ";
  line += align_right(text::format_duration(e.latency), 13);
  line += " | ";
  line += align_right(e.client_address, 15);
  line += " |";
  line += on_method;
  line += ' ';
  line += align_left(e.method, 7);
  line += ' ';
  line += off;
  line += ' ';
  line += text::quoted(e.path);
  line += '\n';
  line += e.error_text;
  return line;
}

void access_log_layer(context& ctx) {
  // A steady clock keeps the latency right when the system time is changed during the request.
  auto start = std::chrono::steady_clock::now();
  // Status and errors are read after this returns, since the inner layers set them. An exception
  // leaving it would skip the line.
  ctx.next();
  auto latency = std::chrono::steady_clock::now() - start;

  access_entry entry;
  entry.time_stamp = log_time_stamp();
  entry.status = ctx.response().status();
  entry.latency = std::chrono::duration_cast<std::chrono::nanoseconds>(latency);
  entry.client_address = client_address(ctx.request());
  entry.method = ctx.request().method;
  entry.path = ctx.request().path;
  if (!ctx.request().query.empty()) entry.path += "?" + ctx.request().query;
  entry.error_text = private_error_text(ctx.errors());
  write_stdout(format_access_line(entry, terminal_flag));
}

}  // namespace frame
