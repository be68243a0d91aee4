#include "store/sqlite/library_setup.h"

#include <sqlite3.h>

#include <mutex>

#include "store/sqlite/library_mutexes.h"

namespace store {

// SQLite keeps allocation statistics under one process-wide mutex, which
// every request thread then queues on. Nothing reads them, so they are
// turned off before the library is first used (a no-op if it already was).
void set_up_library_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    install_library_mutexes();
  });
}

}  // namespace store
