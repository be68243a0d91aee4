/*
 * Turns a failure that escapes ctx.next() into a record on standard error and an end to the
 * request. recovery_layer passes the failure to handle, which has the record formatted, writes it
 * and aborts the context. A broken connection is noted on the context without an answer; other
 * failures get status 500. One mutex serialises the writes, so that records from several threads
 * do not mix.
 */
#include "frame/recovery.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>
#include <sstream>

#include "frame/console.h"
#include "frame/run_mode.h"

namespace frame {
namespace {

std::mutex record_lock;

std::string record_time_stamp() { return logger_time_stamp(); }

// The casts are needed because std::isspace is undefined for negative values other than EOF, and a
// plain char may be negative.
std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::string trace_text(const request_failure& failure) {
  std::ostringstream out;
  out << failure.trace();
  return out.str();
}

void handle(context& ctx, const request_failure& failure) {
  std::string record = format_recovery_record(failure, ctx.request());
  {
    // The record is built before the lock is taken, so threads wait only for the write itself.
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

std::string canonical_header_name(std::string_view name) {
  std::string out(name);
  // True at the start and after each "-": "x-forwarded-FOR" becomes "X-Forwarded-For".
  bool upper = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

std::string request_dump(const request& req) {
  std::string dump = (req.method.empty() ? std::string("GET") : req.method) + " " + req.target +
                     " HTTP/" + (req.version == 10 ? "1.0" : "1.1") + "\r\n";
  auto host = req.header.find(boost::beast::http::field::host);
  // A target in absolute form already names the host, so the dump adds no Host line for it.
  bool absolute = req.target.starts_with("http://") || req.target.starts_with("https://");
  if (!absolute && host != req.header.end() && !host->value().empty()) {
    dump += "Host: " + std::string(host->value()) + "\r\n";
  }
  std::vector<std::pair<std::string, std::string>> lines;
  std::string codings;
  for (const auto& f : req.header) {
    std::string name = canonical_header_name(f.name_string());
    if (name == "Transfer-Encoding") {
      // Repeated fields are joined, so gzip and chunked give "gzip,chunked" on one line ahead of
      // the sorted fields.
      codings += (codings.empty() ? "" : ",") + std::string(f.value());
      continue;
    }
    if (name == "Host" || name == "Trailer") continue;
    std::string value(f.value());
    for (char& c : value) {
      // Keeps the field on one line of the dump; blanks this leaves at the ends go with the trim
      // below.
      if (c == '\r' || c == '\n') c = ' ';
    }
    lines.emplace_back(std::move(name), trim(value));
  }
  if (!codings.empty()) dump += "Transfer-Encoding: " + codings + "\r\n";
  // The stable sort keeps repeated fields of one name in the order in which they came.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : lines) {
    // Credentials never reach the console.
    bool secret = name == "Authorization" || name == "Proxy-Authorization" || name == "Cookie";
    dump += name + ": " + (secret ? std::string("*") : value) + "\r\n";
  }
  dump += "\r\n";
  return dump;
}

// The request is dumped for a broken connection and in debug mode; otherwise just the failure's
// text and trace are given. A broken connection gets no trace.
std::string format_recovery_record(const request_failure& failure, const request& req) {
  std::string record = "\n\n\x1b[31m" + record_time_stamp() + " ";
  if (failure.is_broken_connection()) {
    record += failure.text() + "\n" + request_dump(req) + "\x1b[0m";
  } else if (in_debug_mode()) {
    record += "[Recovery] " + log_time_stamp() + " panic recovered:\n" + request_dump(req) + "\n" +
              failure.text() + "\n" + trace_text(failure) + "\x1b[0m";
  } else {
    record += "[Recovery] " + log_time_stamp() + " panic recovered:\n" + failure.text() + "\n" +
              trace_text(failure) + "\x1b[0m";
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
    handle(ctx, request_failure(other.what()));
  }
}

}  // namespace frame
