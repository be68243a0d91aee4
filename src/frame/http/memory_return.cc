#include "frame/http/memory_return.h"

#include <malloc.h>

// tcmalloc's call, declared weak: it is there only when the program is
// linked with tcmalloc, which the frame's library is not.
extern "C" void MallocExtension_ReleaseFreeMemory() __attribute__((weak));

namespace frame {

void return_free_memory() {
  if (MallocExtension_ReleaseFreeMemory != nullptr) {
    MallocExtension_ReleaseFreeMemory();
  } else {
    ::malloc_trim(0);
  }
}

}  // namespace frame
