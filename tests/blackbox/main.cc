// Entry point of the black-box tests. Every test starts the service on the
// fixed port 8080, so two test processes would collide. When run as root,
// the process first moves into a network namespace of its own with the
// loopback interface up: each test process (ctest runs one per test) then has
// a port 8080 of its own and the tests may run in parallel. Otherwise nothing
// changes and the tests must run one at a time.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Gives the process a network namespace of its own and brings "lo" up there.
// Returns the text of the failure, or an empty text.
std::string isolate_network() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
  } else {
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      error = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
  }
  ::close(fd);
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() == 0) {
    if (auto error = isolate_network(); !error.empty()) {
      std::fprintf(stderr,
                   "warning: no network namespace of its own (%s); "
                   "the black-box tests must run one at a time\n",
                   error.c_str());
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
