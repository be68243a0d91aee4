/*
 * Checks a parsed head and copies it into the frame's own request, splitting the target into a
 * decoded path and a raw query on the way. The same head also yields what the response needs to
 * choose its framing. For a head that could not be read, unreadable_head_status() picks a status
 * line, or none, and plain_error_answer() makes a complete answer of such a line.
 */
#include "frame/http/request_head.h"

#include <iterator>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

namespace frame {
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;

namespace {

std::string_view trim_blanks(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// Counts field lines, whatever the case of their name, and not the comma-separated values within a
// line.
std::size_t count_fields(const parsed_request& head, http::field name) {
  auto found = head.equal_range(name);
  return static_cast<std::size_t>(std::distance(found.first, found.second));
}

// The target's path, percent-decoded, and its raw query. The target is a
// path ("/getTasks?a=1", where "//x" is a path too), an absolute URL sent
// to a proxy, or "*". The query is taken as sent: browsers and scripts
// leave characters such as { } | " < > unescaped there.
bool split_target(request& req) {
  if (req.target == "*") {
    req.path = "*";
    return true;
  }
  if (!req.target.starts_with('/')) {
    auto parsed = urls::parse_absolute_uri(req.target);
    if (!parsed) return false;
    req.path = parsed->path();
    if (parsed->has_query()) req.query = std::string(parsed->encoded_query());
    return true;
  }
  std::string_view target = req.target;
  // Without a "?" the mark is npos, and substr() then takes the whole target. The split comes
  // before decoding, so a "%3F" stays in the path: "/a%3Fb?c=%20" gives the path "/a?b" and the
  // query "c=%20".
  std::size_t mark = target.find('?');
  auto path = urls::make_pct_string_view(target.substr(0, mark));
  if (!path) return false;  // a "%" not followed by two hex digits
  req.path = path->decode();
  if (mark != std::string_view::npos) req.query = std::string(target.substr(mark + 1));
  return true;
}

// 10 or 11: every version but 1.0 is served as 1.1.
int served_version(const parsed_request& head) { return head.version() == 10 ? 10 : 11; }

}  // namespace

bool well_formed(const parsed_request& head) {
  std::size_t host_count = count_fields(head, http::field::host);
  if (host_count > 1) return false;
  // HTTP/1.0 had no Host requirement, so its absence is refused only from 1.1 on.
  if (head.version() >= 11 && host_count == 0) return false;
  std::size_t coding_count = count_fields(head, http::field::transfer_encoding);
  if (coding_count == 0) return true;
  if (coding_count > 1) return false;
  // The whole value is compared, so a list such as "gzip, chunked" is refused too.
  return beast::iequals(trim_blanks(head.find(http::field::transfer_encoding)->value()), "chunked");
}

bool read_request_head(const parsed_request& head, request& req) {
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  req.version = served_version(head);
  // insert() keeps repeated fields side by side, where set() would leave only the last. It also
  // adds to what is there, so `req` must come in with an empty header, and with an empty query,
  // which is not written when the target has none.
  for (const auto& f : head) req.header.insert(f.name_string(), f.value());
  return split_target(req);
}

bool expects_continue(const parsed_request& head) {
  auto expect = head.find(http::field::expect);
  return expect != head.end() && beast::iequals(expect->value(), "100-continue") &&
         served_version(head) >= 11;
}

response_target response_target_of(const parsed_request& head) {
  response_target target;
  target.head_request = head.method_string() == "HEAD";
  target.version = served_version(head);
  target.keep_alive = head.keep_alive();
  return target;
}

std::optional<std::string_view> unreadable_head_status(const beast::error_code& ec) {
  // This test comes first because the error belongs to the category tested below and would
  // otherwise get a 400.
  if (ec == http::error::header_limit) return "431 Request Header Fields Too Large";
  // bad_target serves only to name the parser's category; errors of other categories, such as a
  // socket's, get no answer.
  if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return "400 Bad Request";
  }
  return std::nullopt;
}

std::string plain_error_answer(std::string_view status_line) {
  std::string text(status_line);
  std::string out = "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\n";
  out += "Date: ";
  out += current_http_date();
  out += "\r\n";
  // The status line is also the body: "400 Bad Request" gives a length of 15.
  out += "Content-Length: " + std::to_string(text.size()) + "\r\n";
  out += "Connection: close\r\n\r\n" + text;
  return out;
}

}  // namespace frame
