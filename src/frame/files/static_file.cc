/*
 * Wraps a POSIX descriptor so that one handle owns and closes it, and turns failed system calls
 * into error codes. The descriptor is -1 whenever nothing is held, which closing, moving and
 * reopening all preserve. open() takes its path as it is, while open_under() first cleans the name
 * and joins it to the root.
 */
#include "frame/files/static_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "frame/http/url_path.h"

namespace frame {
namespace {

// Call this straight after the failed call, before another one can overwrite errno.
std::error_code last_system_error() { return {errno, std::system_category()}; }

}  // namespace

static_file::~static_file() { close(); }

// The source gives up its descriptor, or both destructors would close it.
static_file::static_file(static_file&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

static_file& static_file::operator=(static_file&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::error_code static_file::open(std::string_view path) {
  close();
  // c_str() ends at the first NUL, so "a\0b" would otherwise open "a". The earlier handle is
  // already closed by now.
  if (path.find('\0') != std::string_view::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  // O_NONBLOCK only matters for a FIFO: regular files and directories read
  // the same with it.
  std::string terminated(path);
  int fd = ::open(terminated.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return last_system_error();
  fd_ = fd;
  return {};
}

void static_file::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::error_code static_file::stat(file_info& info) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_system_error();
  info.directory = S_ISDIR(st.st_mode);
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.modified = st.st_mtim.tv_sec;
  info.modified_known = st.st_mtim.tv_sec != 0 || st.st_mtim.tv_nsec != 0;
  return {};
}

std::size_t static_file::read(char* data, std::size_t size, std::error_code& ec) {
  ec.clear();
  // A read interrupted by a signal is retried; a short count is returned as it is.
  for (;;) {
    ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      ec = last_system_error();
      return 0;
    }
  }
}

std::error_code static_file::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_system_error();
  return {};
}

std::error_code open_under(std::string_view root, std::string_view name, static_file& file) {
  // Returns before open() runs, so a handle already open in `file` stays open.
  if (name.find('\0') != std::string_view::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::string path(root);
  path += clean_path(name);
  return file.open(path);
}

}  // namespace frame
