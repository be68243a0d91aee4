/*
 * Caps glibc's malloc arenas at twice the processor count: 16 for 8 processors.
 */
#include "frame/server/malloc_arenas.h"

#include <malloc.h>

#include <thread>

namespace frame {

void limit_malloc_arenas() {
  unsigned processors = std::thread::hardware_concurrency();
  // The count is 0 when it cannot be determined.
  if (processors == 0) processors = 1;
  ::mallopt(M_ARENA_MAX, static_cast<int>(2 * processors));
}

}  // namespace frame
