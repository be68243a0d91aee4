/*
 * Raises the soft descriptor limit as far as the hard one, which needs no privilege.
 */
#include "frame/server/open_file_limit.h"

#include <sys/resource.h>

namespace frame {

void raise_open_file_limit() {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur == limits.rlim_max) return;
  limits.rlim_cur = limits.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limits);
}

}  // namespace frame
