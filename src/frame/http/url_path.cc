#include "frame/http/url_path.h"

#include <vector>

namespace frame {

namespace {

// The segments of `path` once empty and "." segments are dropped and each
// ".." has removed the segment before it. A rooted path cannot climb above
// its root, so a ".." there just goes; a relative one keeps the ".." it
// cannot resolve.
std::vector<std::string_view> resolved_segments(std::string_view path, bool rooted) {
  std::vector<std::string_view> kept;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(begin, end - begin);
    if (segment == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(segment);
      }
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    begin = end + 1;
  }
  return kept;
}

std::string joined(const std::vector<std::string_view>& segments, bool rooted) {
  std::string out;
  for (std::string_view segment : segments) {
    if (rooted || !out.empty()) out += '/';
    out += segment;
  }
  return out;
}

}  // namespace

std::string clean_path(std::string_view name) {
  std::vector<std::string_view> kept = resolved_segments(name, /*rooted=*/true);
  return kept.empty() ? "/" : joined(kept, /*rooted=*/true);
}

std::string clean_any_path(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept = resolved_segments(path, rooted);
  if (kept.empty()) return rooted ? "/" : ".";
  return joined(kept, rooted);
}

std::string_view last_segment(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return path;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace frame
