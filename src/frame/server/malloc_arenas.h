// The number of memory arenas the C library's allocator keeps.
#pragma once

namespace frame {

// Limits the allocator to two arenas for each processor. glibc gives each
// new thread an arena of its own, up to eight for each processor, and an
// arena keeps the memory freed into it for reuse; with a thread for each
// connection, every connection that ever ran a heavy request would hold its
// arena's high-water mark. Threads that run at the same time are bounded by
// the processors, so a few arenas each keep contention away while the
// memory held stays bounded. Call once at start-up, before any thread starts.
// Where the service is linked with tcmalloc (see TALLY_TCMALLOC), tcmalloc's
// mallopt() ignores the request: its thread caches hand freed memory back to
// a shared pool, so there are no arenas to bound. The call stays for builds
// on glibc's allocator.
void limit_malloc_arenas();

}  // namespace frame
