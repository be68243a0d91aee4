/*
 * Times each request and writes its access line to standard output. The layer wraps the rest of
 * the chain, gathers the outcome into an access_entry once that returns, and passes it to the
 * formatter, which relies on the latency, quoting and colour helpers. init_access_log() decides
 * once whether lines are coloured; the formatter itself takes that as a parameter and reads no
 * shared state.
 */
#include "frame/access_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <utf8proc.h>

#include "frame/client_address.h"
#include "frame/console.h"

namespace frame {
namespace {

// Set by init_access_log() and read for every request; lines stay plain until then.
bool terminal_flag = false;

constexpr std::string_view reset_sequence = "\x1b[0m";

std::string_view status_colour(int status) {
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
  // A method outside the list gets no colour, but the line keeps its layout.
  return reset_sequence;
}

// Appends `value` in decimal, then a point and the `digits`-wide fraction
// `fraction` with its trailing zeros dropped (and the point when none is left).
void append_decimal(std::string& out, std::int64_t value, std::int64_t fraction, int digits) {
  out += std::to_string(value);
  if (fraction == 0) return;
  char text[16];
  // Padding keeps each digit's place: value 1 with fraction 50 and three digits gives "050",
  // trimmed to "05", hence "1.05". As fraction is not 0 here, a nonzero digit stops the trimming
  // before the view is empty.
  std::snprintf(text, sizeof text, "%0*lld", digits, static_cast<long long>(fraction));
  std::string_view f(text);
  while (f.back() == '0') f.remove_suffix(1);
  out += '.';
  out += f;
}

// The plain space is the one separator let through. Controls, format characters, unassigned code
// points and other spaces, such as U+00A0, fall to the default and get escaped.
bool printable(utf8proc_int32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void append_escape(std::string& out, utf8proc_int32_t cp) {
  char text[16];
  switch (cp) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (cp < 0x80) {
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(text, sizeof text, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += text;
}

}  // namespace

void init_access_log() {
  const char* term = std::getenv("TERM");
  // An unset TERM does not turn colour off; only the value "dumb" or an output that is no terminal
  // does.
  terminal_flag = ::isatty(STDOUT_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

std::string format_latency(std::chrono::nanoseconds latency) {
  std::int64_t ns = latency.count();
  // Past one minute the fraction of a second is dropped: 61.5 s prints as "1m1s".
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
  // Minutes left over after whole hours: 3725 s is 62 minutes, so 2 here, and prints as "1h2m5s".
  // Once hours are shown, zero minutes are too: 3600 s gives "1h0m0s".
  std::int64_t minutes = seconds / 60 % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  append_decimal(out, seconds % 60, ns % 1'000'000'000, 9);
  return out + "s";
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // Bytes that are no valid UTF-8 are escaped one at a time. Stepping a single byte lets
    // decoding resume at the next character and guarantees that the loop advances.
    if (n <= 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", bytes[i]);
      out += hex;
      ++i;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (printable(cp)) {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
    } else {
      append_escape(out, cp);
    }
    i += static_cast<std::size_t>(n);
  }
  out += '"';
  return out;
}

std::string private_error_text(const std::vector<request_error>& errors) {
  std::string text;
  int number = 0;
  for (const request_error& error : errors) {
    if (error.type != request_error::kind::private_) continue;
    char lead[32];
    // The number rises only for errors that pass the filter, so the printed ones run #01, #02
    // without gaps.
    std::snprintf(lead, sizeof lead, "Error #%02d: ", ++number);
    text += lead + error.text + "\n";
  }
  return text;
}

std::string format_access_line(const access_entry& e, bool colour) {
  // Without colour these views are empty, so the same appends below build both forms.
  std::string_view on_status = colour ? status_colour(e.status) : "";
  std::string_view on_method = colour ? method_colour(e.method) : "";
  std::string_view off = colour ? reset_sequence : "";
  char status[16];
  std::snprintf(status, sizeof status, "%3d", e.status);

  std::string line = "[TALLY] ";
  line += e.time_stamp;
  line += " |";
  line += on_status;
  line += ' ';
  line += status;
  line += ' ';
  line += off;
  line += "| ";
  line += align_right(format_latency(e.latency), 13);
  line += " | ";
  line += align_right(e.client_address, 15);
  line += " |";
  line += on_method;
  line += ' ';
  line += align_left(e.method, 7);
  line += ' ';
  line += off;
  line += ' ';
  // Quoting escapes line breaks, so a path cannot split the entry over several lines.
  line += quote_text(e.path);
  line += '\n';
  // Follows the line break because each error already ends with its own.
  line += e.error_text;
  return line;
}

void access_log_layer(context& ctx) {
  auto start = std::chrono::steady_clock::now();
  // The later layers and the handler run inside this call, so status, errors and latency can only
  // be read after it. The time stamp is likewise taken at the end of the request, not its start.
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
