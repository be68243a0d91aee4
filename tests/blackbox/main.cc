// Entry point of the black-box tests. Every test starts the service on the
// fixed port 8080, so two test processes would collide. When run as root,
// the process first moves into a network namespace of its own with the
// loopback interface up: each test process (ctest runs one per test) then has
// a port 8080 of its own and the tests may run in parallel. A process that
// cannot (not root, no permission for a namespace, or TALLY_TEST_NO_NAMESPACE
// set to anything but empty or 0) holds an exclusive lock on a fixed file for
// its whole run instead, so that such processes take the machine's port 8080
// one at a time, whatever ctest's -j. So whether the tests run serially is
// decided here, when they run, and not when the build is configured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One name for every user and build tree: the port is the machine's. Not
// under $TMPDIR, which differs between users and sessions.
constexpr const char* port_lock_path = "/tmp/tally-blackbox-port-8080.lock";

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

// Waits for the exclusive lock on port_lock_path and keeps it until the
// process ends, when the kernel lets go of it, however the process ends.
// Returns the text of the failure, or an empty text.
//
// The file is opened read-only, which is all flock() needs, so that a file
// another user made stays usable; and without O_CREAT when it is there,
// since fs.protected_regular refuses O_CREAT on another user's file in
// /tmp. O_CLOEXEC: the service the tests start must not inherit the lock
// (nor an extra descriptor).
std::string hold_port_lock() {
  int fd = -1;
  while (fd < 0) {
    fd = ::open(port_lock_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(port_lock_path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;  // another process made it meanwhile
    }
    if (fd < 0) return std::string("open ") + port_lock_path + ": " + std::strerror(errno);
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::string("flock ") + port_lock_path + ": " + std::strerror(errno);
  }
  return {};  // fd stays open: it holds the lock
}

bool namespace_turned_off() {
  const char* value = std::getenv("TALLY_TEST_NO_NAMESPACE");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtest_discover_tests lists the tests at build time, maybe while a run
  // holds the lock: listing uses no port.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  bool isolated = false;
  if (::geteuid() == 0 && !namespace_turned_off()) {
    if (auto error = isolate_network(); !error.empty()) {
      std::fprintf(stderr,
                   "note: no network namespace of its own (%s); "
                   "taking port 8080 in turn with the other test processes\n",
                   error.c_str());
    } else {
      isolated = true;
    }
  }
  if (!isolated) {
    if (auto error = hold_port_lock(); !error.empty()) {
      std::fprintf(stderr, "error: cannot take port 8080 in turn (%s)\n", error.c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
