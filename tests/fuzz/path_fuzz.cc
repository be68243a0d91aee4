// Path cleaning for the static files and redirects, with the properties the
// file tree relies on: a cleaned name is rooted and cannot climb, and
// cleaning twice changes nothing. Then the trailing-slash redirect for the
// input as request path, when it could be a route's: its Location must stay
// on this site, whatever X-Forwarded-Prefix says.
//
// Input: up to the first NUL byte the path; after it an X-Forwarded-Prefix
// value for the redirect.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/console/run_mode.h"
#include "frame/http/context.h"
#include "frame/http/redirect.h"
#include "frame/http/url_path.h"

namespace {

void check(bool holds, const char* what, std::string_view input) {
  if (holds) return;
  std::fprintf(stderr, "path_fuzz: %s: \"%.*s\"\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

bool holds_dot_segment(std::string_view path) {
  std::string padded = "/" + std::string(path) + "/";
  return padded.find("/./") != std::string::npos || padded.find("/../") != std::string::npos;
}

void check_rooted(std::string_view input, const std::string& cleaned) {
  check(cleaned.starts_with('/'), "cleaned path not rooted", input);
  check(cleaned.find("//") == std::string::npos, "repeated slash kept", input);
  check(cleaned == "/" || !cleaned.ends_with('/'), "trailing slash kept", input);
  check(!holds_dot_segment(cleaned), "dot segment kept", input);
}

void check_cleaning(std::string_view input) {
  std::string cleaned = frame::clean_path(input);
  check_rooted(input, cleaned);
  check(frame::clean_path(cleaned) == cleaned, "clean_path not idempotent", input);

  std::string any = frame::clean_any_path(input);
  check(!any.empty(), "clean_any_path empty", input);
  check(frame::clean_any_path(any) == any, "clean_any_path not idempotent", input);
  if (input.starts_with('/')) {
    check(any == cleaned, "rooted clean_any_path differs from clean_path", input);
  } else if (any != ".") {
    // Only leading ".." segments may stay in a relative path.
    std::string_view rest = any;
    while (rest == ".." || rest.starts_with("../")) rest.remove_prefix(rest.size() < 3 ? 2 : 3);
    check(!rest.starts_with('/'), "relative path became rooted", input);
    check(!holds_dot_segment(rest), "inner dot segment kept", input);
  }

  std::string_view last = frame::last_segment(input);
  check(!last.empty(), "empty last segment", input);
  check(last == "/" || last.find('/') == std::string_view::npos, "slash in last segment", input);
}

class recording_wire : public frame::wire {
 public:
  std::error_code send(std::string_view bytes) override {
    sent += bytes;
    return {};
  }
  bool close_after_answer() override { return false; }
  std::string sent;
};

// The router redirects only a path that differs from a route by its trailing
// slash, and route paths are made of these characters. (The redirect joins a
// relative target to the decoded path's directory, so for other paths it
// would pass on whatever that directory holds.)
bool route_shaped(std::string_view path) {
  for (char c : path) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '.' && c != '-' &&
        c != '_') {
      return false;
    }
  }
  return true;
}

// The Location of the redirect stays on this site: "//host", "/\host" or
// "scheme:" would send browsers elsewhere.
void check_redirect(std::string_view path, std::string_view prefix) {
  recording_wire out;
  frame::context ctx;
  ctx.reset(&out);
  frame::request& req = ctx.request();
  req.method = "GET";
  req.path = std::string(path);
  if (prefix.data() != nullptr) req.header.set("X-Forwarded-Prefix", prefix);
  ctx.response().reset(&out, {.head_request = false, .version = 11, .keep_alive = true});
  frame::redirect_trailing_slash(ctx);
  ctx.response().finish();

  std::size_t at = out.sent.find("\r\nLocation: ");
  check(at != std::string::npos, "redirect without Location", path);
  std::string_view location(out.sent);
  location = location.substr(at + 12, location.find("\r\n", at + 2) - (at + 12));
  check(!location.starts_with("//") && !location.starts_with("/\\"), "Location leaves the site",
        path);
  // A relative prefix gives a relative Location, but never one with a scheme.
  check(location.substr(0, location.find('/')).find(':') == std::string_view::npos,
        "Location with a scheme", path);
  for (char c : location) {
    unsigned char u = static_cast<unsigned char>(c);
    check(u > 0x20 && u < 0x7f, "Location holds a byte it must not", path);
  }
}

}  // namespace

// Release mode: no redirect notes on the console.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  frame::set_run_mode(frame::run_mode::release);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view path = input.substr(0, nul);
  std::string_view prefix =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  check_cleaning(path);
  if (path.starts_with('/') && route_shaped(path)) check_redirect(path, prefix);
  return 0;
}
