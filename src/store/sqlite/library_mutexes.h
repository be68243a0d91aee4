#pragma once

namespace store {

// Installs mutexes for SQLite's own use that spin briefly before they sleep.
// Must run before the library is first used; later calls change nothing.
void install_library_mutexes();

}  // namespace store
