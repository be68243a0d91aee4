#include "store/sqlite/library_mutexes.h"

#include <pthread.h>

#include <iterator>
#include <new>

#include <sqlite3.h>

namespace store {

namespace {

// SQLite's mutexes guard a few loads and stores each (a file's shared-memory
// locks, the VFS's list of open files), but request threads meet on them all
// the time. A plain mutex puts a waiter to sleep at once and its owner then
// pays a wake-up; a waiter that spins a little finds it free instead.
struct library_mutex {
  pthread_mutex_t lock;
};

// The static mutexes are ready before any thread runs: SQLite publishes
// them to other threads through its own unsynchronised "initialised" flag,
// so they must not be (re)made at run time.
constexpr int first_static = SQLITE_MUTEX_STATIC_MAIN;
constexpr int last_static = SQLITE_MUTEX_STATIC_VFS3;
library_mutex statics[last_static - first_static + 1] = {
    {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP}, {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP},
    {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP}, {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP},
    {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP}, {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP},
    {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP}, {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP},
    {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP}, {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP},
    {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP}, {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP},
};
static_assert(std::size(statics) == 12, "one initialiser per static mutex");

void init_lock(library_mutex& m, int kind) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(
      &attr, kind == SQLITE_MUTEX_RECURSIVE ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&m.lock, &attr);
  pthread_mutexattr_destroy(&attr);
}

library_mutex* as_library(sqlite3_mutex* m) { return reinterpret_cast<library_mutex*>(m); }

// SQLite calls this once per initialisation, possibly from several threads;
// the static mutexes are ready already.
int mutex_init() { return SQLITE_OK; }

int mutex_end() { return SQLITE_OK; }

sqlite3_mutex* mutex_alloc(int kind) {
  if (kind >= first_static && kind <= last_static)
    return reinterpret_cast<sqlite3_mutex*>(&statics[kind - first_static]);
  if (kind != SQLITE_MUTEX_FAST && kind != SQLITE_MUTEX_RECURSIVE) return nullptr;
  auto* m = new (std::nothrow) library_mutex;
  if (m) init_lock(*m, kind);
  return reinterpret_cast<sqlite3_mutex*>(m);
}

void mutex_free(sqlite3_mutex* m) {
  library_mutex* lm = as_library(m);
  pthread_mutex_destroy(&lm->lock);
  delete lm;
}

void mutex_enter(sqlite3_mutex* m) { pthread_mutex_lock(&as_library(m)->lock); }
int mutex_try(sqlite3_mutex* m) {
  return pthread_mutex_trylock(&as_library(m)->lock) == 0 ? SQLITE_OK : SQLITE_BUSY;
}
void mutex_leave(sqlite3_mutex* m) { pthread_mutex_unlock(&as_library(m)->lock); }

}  // namespace

void install_library_mutexes() {
  static sqlite3_mutex_methods methods = {mutex_init,  mutex_end,   mutex_alloc,
                                          mutex_free,  mutex_enter, mutex_try,
                                          mutex_leave, nullptr,     nullptr};
  sqlite3_config(SQLITE_CONFIG_MUTEX, &methods);
}

}  // namespace store
