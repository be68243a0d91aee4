// A directory of a test's own, made fresh and removed with all it holds.
//
//   temporary_directory dir("store_test.");
//   ASSERT_TRUE(dir.made()) << dir.failure();
//   ... files under dir.path() ...
//
// The constructor makes "<base>/<prefix>XXXXXX" by mkdtemp (mode 0700, a name
// no other process has), under the system's temporary directory unless a
// base is given. When that fails, the object holds no directory: made() is
// false and failure() says what could not be made and why. Destruction
// removes the directory and everything under it, ignoring what cannot be
// removed. Movable, not copyable: a moved-from object removes nothing.
// One object is used from one thread at a time. Header-only and free of
// GoogleTest, for the unit, black-box and fuzz tests alike.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tally::testing {

class temporary_directory {
 public:
  explicit temporary_directory(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
      failure_ = "no temporary directory: " + error.message();
      return;
    }
    make(base, prefix);
  }
  temporary_directory(const std::filesystem::path& base, std::string_view prefix) {
    make(base, prefix);
  }

  temporary_directory(temporary_directory&& other) noexcept
      : path_(std::exchange(other.path_, {})), failure_(std::move(other.failure_)) {}
  temporary_directory& operator=(temporary_directory&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
      failure_ = std::move(other.failure_);
    }
    return *this;
  }
  temporary_directory(const temporary_directory&) = delete;
  temporary_directory& operator=(const temporary_directory&) = delete;
  ~temporary_directory() { remove(); }

  bool made() const { return !path_.empty(); }
  // Empty unless the directory could not be made.
  const std::string& failure() const { return failure_; }
  // Empty when nothing was made or the object was moved from.
  const std::filesystem::path& path() const { return path_; }

 private:
  void make(const std::filesystem::path& base, std::string_view prefix) {
    const std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    std::string name = pattern;  // mkdtemp fills in the X's
    if (::mkdtemp(name.data()) == nullptr) {
      const int cause = errno;
      failure_ = "cannot make a directory " + pattern + ": " + std::strerror(cause);
      return;
    }
    path_ = name;
  }

  void remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }

  std::filesystem::path path_;
  std::string failure_;
};

}  // namespace tally::testing
