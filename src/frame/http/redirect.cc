#include "frame/http/redirect.h"

#include <cctype>
#include <cstdio>

#include <boost/beast/http/field.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "frame/console/debug_messages.h"
#include "frame/http/url_path.h"
#include "text/html.h"

namespace frame {
namespace urls = boost::urls;
namespace http = boost::beast::http;

namespace {

// A prefix keeps ASCII letters and digits, "/" and "-"; runs of other
// characters are deleted and runs of slashes folded, so that a header cannot
// point the redirect elsewhere.
std::string safe_prefix(std::string_view cleaned) {
  std::string out;
  for (char c : cleaned) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) && u < 0x80) && c != '/' && c != '-') continue;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

std::string encode_path(std::string_view path) {
  static constexpr auto path_chars = urls::pchars + urls::grammar::lut_chars('/');
  return urls::encode(path, path_chars);
}

// The target as a Location: its path cleaned once more (dot segments
// resolved, repeated slashes folded, a trailing slash kept), made absolute
// against the redirect path's directory if it is relative.
std::string location_of(std::string target, std::string_view new_path) {
  if (target.empty() || target.front() != '/') {
    std::size_t slash = new_path.rfind('/');
    target =
        std::string(new_path.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) + target;
  }
  std::string query;
  if (std::size_t mark = target.find('?'); mark != std::string::npos) {
    query = target.substr(mark);
    target.resize(mark);
  }
  bool trailing = target.ends_with('/');
  std::string cleaned = clean_any_path(target);
  if (trailing && !cleaned.ends_with('/')) cleaned += '/';
  return cleaned + query;
}

// A Location header field carries ASCII only.
std::string escape_non_ascii(std::string_view text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
      continue;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", u);
    out += hex;
  }
  return out;
}

}  // namespace

std::string redirect_path(std::string_view decoded_path, std::string_view forwarded_prefix) {
  std::string base(decoded_path);
  if (std::string cleaned = clean_any_path(forwarded_prefix); cleaned != ".") {
    base = safe_prefix(cleaned) + "/" + base;
  }
  if (base.size() > 1 && base.ends_with('/')) {
    base.pop_back();
  } else {
    base += '/';
  }
  return base;
}

void redirect_trailing_slash(context& ctx) {
  const request& req = ctx.request();
  auto prefix = req.header.find("X-Forwarded-Prefix");
  std::string_view forwarded_prefix;
  if (prefix != req.header.end()) forwarded_prefix = std::string_view(prefix->value());
  std::string new_path = redirect_path(req.path, forwarded_prefix);
  std::string target = encode_path(new_path);
  if (!req.query.empty()) target += "?" + req.query;
  int code = req.method == "GET" ? 301 : 307;
  print_redirect_note(code, new_path, target);

  std::string location = location_of(target, new_path);
  response& res = ctx.response();
  res.header().set(http::field::location, escape_non_ascii(location));
  if (req.method == "GET" || req.method == "HEAD") {
    res.header().set(http::field::content_type, "text/html; charset=utf-8");
  }
  ctx.set_status(code);
  res.send_head();
  if (req.method == "GET") {
    std::string link = "<a href=\"";
    text::escape_html(link, location);
    link += "\">" + std::string(reason_phrase(code)) + "</a>.\n\n";
    res.write(link);
  }
}

}  // namespace frame
