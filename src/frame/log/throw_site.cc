#include "frame/log/throw_site.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <typeinfo>

#include <boost/stacktrace/safe_dump_to.hpp>

#include "frame/http/failure.h"

namespace frame {
namespace {

using code_address = boost::stacktrace::frame::native_frame_ptr_t;

// As deep as a handler's stack goes, with room to spare; a deeper stack
// keeps its innermost frames.
constexpr std::size_t max_frames = 128;

// The last throw of a thread. Trivially destructible, so a thread's slot
// costs no exit handler.
struct throw_record {
  const void* object = nullptr;            // the thrown object, as __cxa_throw got it
  const std::type_info* type = nullptr;    // its type
  const void* thrower = nullptr;           // the return address into the throwing function
  std::size_t frames = 0;                  // addresses held, from the capture's own frames on
  code_address addresses[max_frames + 1];  // safe_dump_to ends them with a null
};

thread_local throw_record last_throw;

using throw_function = void (*)(void*, std::type_info*, void (*)(void*));

// The runtime's own __cxa_throw, the next definition after the program's:
// the C++ runtime's, or a sanitizer's interceptor in front of it. Looked up
// on the first throw, since a throw may come before any static initialiser
// of this file has run.
throw_function next_throw() {
  static const auto next = reinterpret_cast<throw_function>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return next;
}

void record_throw(void* object, const std::type_info* type, const void* thrower) noexcept {
  throw_record& slot = last_throw;
  slot.object = object;
  slot.type = type;
  slot.thrower = thrower;
  slot.frames = boost::stacktrace::safe_dump_to(slot.addresses, sizeof slot.addresses);
}

}  // namespace

std::optional<boost::stacktrace::stacktrace> throw_site_of(const std::exception& caught) {
  const throw_record& slot = last_throw;
  // The most derived object is the one that was thrown.
  if (slot.frames == 0 || slot.object != dynamic_cast<const void*>(&caught) ||
      *slot.type != typeid(caught)) {
    return std::nullopt;
  }
  // The frames of the capture and of __cxa_throw come before the thrower's.
  std::size_t first = 0;
  while (first < slot.frames && slot.addresses[first] != slot.thrower) ++first;
  if (first == slot.frames) first = 0;
  return boost::stacktrace::stacktrace::from_dump(slot.addresses + first,
                                                  (slot.frames - first) * sizeof(code_address));
}

}  // namespace frame

// The program's __cxa_throw, which every throw expression calls with the
// thrown object, its type and its destructor. It is defined under a name of
// its own and given the runtime's name for the linker only: the compilers
// declare __cxa_throw themselves, g++ with the type as a void* and <cxxabi.h>
// with it as a std::type_info*, and a definition under the name would clash
// with one or the other.
extern "C" [[noreturn]] void interposed_cxa_throw(void* object, std::type_info* type,
                                                  void (*destroy)(void*)) asm("__cxa_throw");

extern "C" [[noreturn]] [[gnu::noinline]] void interposed_cxa_throw(void* object,
                                                                    std::type_info* type,
                                                                    void (*destroy)(void*)) {
  if (*type != typeid(frame::request_failure)) {
    frame::record_throw(object, type, __builtin_return_address(0));
  }
  frame::throw_function next = frame::next_throw();
  // Only a statically linked C++ runtime leaves nothing to forward to.
  if (next == nullptr) std::abort();
  next(object, type, destroy);
  __builtin_unreachable();
}
