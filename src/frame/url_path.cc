/*
 * Normalises slash-separated paths as text alone, without looking at the file system. Both
 * cleaners walk the segments, drop empty ones and ".", and let ".." remove the segment kept before
 * it; they differ in what happens when nothing is left to remove. The kept segments are views into
 * the argument, and only the joined result is a new string.
 */
#include "frame/url_path.h"

#include <vector>

namespace frame {

std::string clean_path(std::string_view name) {
  std::vector<std::string_view> kept;
  std::size_t begin = 0;
  // After a trailing slash, begin equals the size and yields one empty segment, which is dropped;
  // begin then passes the size and the loop ends.
  while (begin <= name.size()) {
    std::size_t end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(begin, end - begin);
    if (segment == "..") {
      // At the root ".." has no effect: "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    begin = end + 1;
  }
  if (kept.empty()) return "/";
  std::string cleaned;
  for (std::string_view segment : kept) {
    cleaned += '/';
    cleaned += segment;
  }
  return cleaned;
}

std::string clean_any_path(std::string_view path) {
  if (path.starts_with('/')) return clean_path(path);
  std::vector<std::string_view> kept;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(begin, end - begin);
    if (segment == "..") {
      // A relative path cannot drop a ".." it cannot resolve.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else {
        // "a/../../b" gives "../b": the first ".." removes "a", the second is kept.
        kept.push_back(segment);
      }
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    begin = end + 1;
  }
  if (kept.empty()) return ".";
  std::string cleaned;
  for (std::string_view segment : kept) {
    if (!cleaned.empty()) cleaned += '/';
    cleaned += segment;
  }
  return cleaned;
}

// The result is a view into the argument, except for the "." of an empty path: "/a/b/" gives "b".
std::string_view last_segment(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return path;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace frame
