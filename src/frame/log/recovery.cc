#include "frame/log/recovery.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/console/console.h"
#include "frame/console/run_mode.h"
#include "frame/console/stack_trace.h"
#include "frame/log/throw_site.h"
#include "text/ascii.h"

namespace frame {
namespace {

namespace http = boost::beast::http;

// Serialises the writes of records, so that two failing requests never mix
// their records even when a write is split.
std::mutex record_lock;

constexpr std::string_view reset = "\x1b[0m";

// Credentials never reach the console: a dump line whose part before its
// first ":" is one of these names shows only the name and ": *".
constexpr std::string_view masked_fields[] = {"Authorization", "Proxy-Authorization", "Cookie"};

std::string_view trim(std::string_view text, std::string_view blanks) {
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// First letter and every letter after "-" upper case, the others lower case.
std::string canonical_header_name(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? text::ascii_upper(c) : text::ascii_lower(c);
    upper = c == '-';
  }
  return out;
}

std::string request_line(const request& req) {
  return (req.method.empty() ? std::string("GET") : req.method) + " " + req.target + " HTTP/" +
         std::to_string(req.version / 10) + "." + std::to_string(req.version % 10) + "\r\n";
}

// The codings of every Transfer-Encoding field, in order, joined by ",".
std::string transfer_codings(const http::fields& header) {
  std::string codings;
  for (const auto& field : header) {
    if (canonical_header_name(field.name_string()) != "Transfer-Encoding") continue;
    std::string_view list = field.value();
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = std::min(list.find(',', start), list.size());
      std::string_view coding = trim(list.substr(start, end - start), " \t");
      if (!coding.empty()) codings += (codings.empty() ? "" : ",") + std::string(coding);
      start = end + 1;
    }
  }
  return codings;
}

// A value on one line: carriage returns and line feeds become blanks.
std::string one_line(std::string_view value) {
  std::string line(value);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return std::string(trim(line, " \t"));
}

// "Name: value" for every field but Host, Transfer-Encoding and Trailer,
// sorted by canonical name; the values of one name keep their order.
std::vector<std::string> other_field_lines(const http::fields& header) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& field : header) {
    std::string name = canonical_header_name(field.name_string());
    if (name == "Host" || name == "Transfer-Encoding" || name == "Trailer") continue;
    fields.emplace_back(std::move(name), one_line(field.value()));
  }
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lines;
  for (const auto& [name, value] : fields) lines.push_back(name + ": " + value);
  return lines;
}

std::string masked(std::string_view line) {
  std::string_view name = line.substr(0, line.find(':'));
  for (std::string_view secret : masked_fields) {
    if (name == secret) return std::string(name) + ": *";
  }
  return std::string(line);
}

// Masks the dump line by line; the lines keep their "\r\n".
std::string masked_dump(std::string_view dump) {
  std::string out;
  for (std::size_t start = 0;;) {
    std::size_t end = dump.find("\r\n", start);
    out += masked(dump.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    out += "\r\n";
    start = end + 2;
  }
}

std::string trace_text(const request_failure& failure) {
  return stack_trace_text(failure.trace(), failure_capture_functions);
}

// An exception of another type as a request failure: its text, and the stack
// where it was thrown when that is known (throw_site.h), else the stack here.
request_failure failure_of(const std::exception& other) {
  if (auto thrown_at = throw_site_of(other)) {
    return request_failure(other.what(), std::move(*thrown_at));
  }
  return request_failure(other.what());
}

void handle(context& ctx, const request_failure& failure) {
  std::string record = format_recovery_record(failure, ctx.request());
  {
    std::lock_guard lock(record_lock);
    write_stderr(record);
  }
  if (failure.is_broken_connection()) {
    ctx.record_error(request_error::kind::private_, failure.text());
    ctx.abort();
    return;
  }
  ctx.set_status(500);
  ctx.response().send_head();
  ctx.abort();
}

}  // namespace

std::string request_dump(const request& req) {
  std::string dump = request_line(req);
  bool absolute_target = req.target.starts_with("http://") || req.target.starts_with("https://");
  auto host = req.header.find(http::field::host);
  if (!absolute_target && host != req.header.end() && !host->value().empty()) {
    dump += "Host: " + std::string(host->value()) + "\r\n";
  }
  if (std::string codings = transfer_codings(req.header); !codings.empty()) {
    dump += "Transfer-Encoding: " + codings + "\r\n";
  }
  for (const std::string& line : other_field_lines(req.header)) dump += line + "\r\n";
  dump += "\r\n";
  return masked_dump(dump);
}

std::string format_recovery_record(const request_failure& failure, const request& req) {
  // The frame of every record: the standard logger's form with its own
  // prefix, which turns the record red.
  // One reading of the clock for both time stamps of the record.
  std::time_t now = std::time(nullptr);
  std::string record = "\n\n\x1b[31m" + logger_time_stamp(now) + " ";
  if (failure.is_broken_connection()) {
    record += failure.text() + "\n" + request_dump(req) + std::string(reset);
  } else if (in_debug_mode()) {
    record += "[Recovery] " + log_time_stamp(now) + " panic recovered:\n" + request_dump(req) +
              "\n" + failure.text() + "\n" + trace_text(failure) + std::string(reset);
  } else {
    record += "[Recovery] " + log_time_stamp(now) + " panic recovered:\n" + failure.text() + "\n" +
              trace_text(failure) + std::string(reset);
  }
  if (record.back() != '\n') record += '\n';
  return record;
}

void recovery_layer(context& ctx) {
  try {
    ctx.next();
  } catch (const request_failure& failure) {
    handle(ctx, failure);
  } catch (const std::exception& other) {
    // Anything else a handler lets escape is a failure of the request too,
    // never of the process.
    handle(ctx, failure_of(other));
  }
}

}  // namespace frame
