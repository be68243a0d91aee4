// Giving the memory that a large request took back to the system. The
// allocator keeps what a request freed for later use; after a request that
// held hundreds of megabytes that would stay with the process for good.
#pragma once

#include <cstdint>

namespace frame {

// Requests whose body and answer together reach this many bytes are large:
// ordinary ones stay far below it and pay nothing.
inline constexpr std::uint64_t large_request_bytes = 4u << 20;

// Returns the allocator's free memory to the system: tcmalloc's free pages
// where the program is linked with it (TALLY_TCMALLOC), otherwise the free
// memory of glibc's arenas (malloc_trim). Takes a few milliseconds when much
// is free; safe from any thread, while others allocate.
void return_free_memory();

}  // namespace frame
