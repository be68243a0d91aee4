// SQLite's library, set up for this process before its first use.
#pragma once

namespace store {

// Turns SQLite's memory statistics off and installs its mutexes
// (library_mutexes.h), once per process; later calls do nothing. Must run
// before the library is first used, so every SQLite connector calls it when
// it is made: a process on another engine never configures SQLite.
void set_up_library_once();

}  // namespace store
