/*
 * Reads the files of one directory and parses each, under its bare file name, into a single
 * template set. Names are gathered and sorted first, then each file is read whole and parsed
 * before the next is opened. The first failure stops the load and is returned in the result's
 * status.
 */
#include "frame/page/template_load.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

#include "frame/page/template_message.h"
#include "text/ascii.h"

namespace frame {
namespace {

// The system's text for `code` in the lower-case form that messages use.
std::string reason(int code) {
  return text::with_small_first_letter(std::system_category().message(code));
}

// The entries of `directory` in byte order; none when it cannot be listed.
std::vector<std::string> sorted_entries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // Copied, since the next readdir() may overwrite the entry.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  // readdir() promises no order; sorting makes the parse order, and the failure met first,
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// The whole content of the file at `path` into `text`, or the failure.
text::status read_whole_file(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text::status::failure("open " + path + ": " + reason(errno));
  text::status read;
  char buffer[65536];
  while (true) {
    // A read may return less than the buffer holds, so only 0 means the end. One interrupted by a
    // signal (EINTR) is simply tried again.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Built before close(), which may change errno.
      read = text::status::failure("read " + path + ": " + reason(errno));
      break;
    }
  }
  ::close(fd);
  return read;
}

}  // namespace

template_load load_templates(std::string_view directory, std::string_view pattern_text) {
  template_load result;
  const std::string dir(directory);
  const std::vector<std::string> names = sorted_entries(dir);
  // An empty directory and one that cannot be opened give the same message.
  if (names.empty()) {
    result.status = text::status::failure(template_no_match_error(pattern_text));
    return result;
  }
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  for (const std::string& name : names) {
    std::string text;
    result.status = read_whole_file(prefix + name, text);
    if (result.status.ok()) result.status = result.set.parse(name, text);
    // The set may already hold earlier files, so callers must check the status before using it.
    if (!result.status.ok()) return result;
  }
  return result;
}

}  // namespace frame
