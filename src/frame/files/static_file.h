// A file or directory of the static tree, opened for one request. Nothing is
// cached: every request opens its own handle, so a file changed, added or
// removed shows at the next request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

namespace frame {

// What the file server needs of a file's metadata.
struct file_info {
  bool directory = false;
  std::uint64_t size = 0;
  // The modification time in whole seconds since the epoch, cut towards the
  // past, and whether the file system knows one: a time of exactly the epoch
  // counts as unknown.
  std::time_t modified = 0;
  bool modified_known = false;
};

// An open file descriptor, closed when the handle is destroyed. Move-only;
// one handle belongs to one request's thread.
class static_file {
 public:
  static_file() = default;
  ~static_file();
  static_file(static_file&& other) noexcept;
  static_file& operator=(static_file&& other) noexcept;
  static_file(const static_file&) = delete;
  static_file& operator=(const static_file&) = delete;

  // Opens the file or directory at `path` for reading, following symbolic
  // links. A path holding a NUL byte is refused with invalid_argument. A FIFO
  // opens without waiting for a writer, so it can never hang a request.
  std::error_code open(std::string_view path);
  bool is_open() const { return fd_ >= 0; }
  // The open descriptor, owned by the handle; -1 when closed.
  int descriptor() const { return fd_; }
  void close();

  std::error_code stat(file_info& info) const;
  // Reads up to `size` bytes at the current offset. Returns the number read;
  // 0 with `ec` clear means the end of the file.
  std::size_t read(char* data, std::size_t size, std::error_code& ec);
  // Moves the offset to `offset` bytes from the start; fails on a FIFO.
  std::error_code seek(std::uint64_t offset);

 private:
  int fd_ = -1;
};

// Opens `name`, cleaned by clean_path() so that it stays inside `root`, under
// the directory `root` ("./frontend"). A name holding a NUL byte is refused
// with invalid_argument before anything is opened.
std::error_code open_under(std::string_view root, std::string_view name, static_file& file);

}  // namespace frame
