/*
 * Creates a thread that is detached from its first moment, through an attribute object, and
 * returns the first error number met.
 */
#include "frame/server/detached_thread.h"

#include <pthread.h>

namespace frame::detail {

int start_detached(void* (*start)(void*), void* argument) {
  pthread_attr_t attributes;
  if (int failed = pthread_attr_init(&attributes); failed != 0) return failed;
  int failed = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (failed == 0) failed = pthread_create(&thread, &attributes, start, argument);
  // The attributes are needed only during creation, so the running thread is unaffected.
  pthread_attr_destroy(&attributes);
  return failed;
}

}  // namespace frame::detail
