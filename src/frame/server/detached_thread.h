// Starting a thread that nobody joins.
//
// The thread is created detached. Detaching it afterwards (std::thread's
// detach()) races with its end: glibc's pthread_detach marks the thread
// detached, then reads the thread's descriptor again, and a thread that ends
// in between sees itself detached and frees that descriptor, and with it,
// once the cache of stacks is full, the memory being read. Under many short
// connections that read faults.
#pragma once

#include <memory>
#include <utility>

namespace frame {

namespace detail {
// Creates a detached thread that runs start(argument); 0, or
// pthread_create's error number, in which case start never runs.
int start_detached(void* (*start)(void*), void* argument);

template <typename Run>
void* run_owned(void* argument) {
  std::unique_ptr<Run> run(static_cast<Run*>(argument));
  (*run)();
  return nullptr;
}
}  // namespace detail

// Runs `run()` on a new detached thread, which owns `run` and destroys it
// when done. Returns 0, or pthread_create's error number (EAGAIN at a limit
// on processes or memory), in which case `run` is destroyed here unrun.
template <typename Run>
int start_detached_thread(Run run) {
  auto owned = std::make_unique<Run>(std::move(run));
  int failed = detail::start_detached(&detail::run_owned<Run>, owned.get());
  if (failed == 0) owned.release();  // the thread's now
  return failed;
}

}  // namespace frame
