// The stack where an exception was thrown, for the recovery record of an
// exception that is not a request failure: without it the record could show
// only the recovery layer's own stack, which says nothing of the code that
// threw.
//
// The program defines the C++ runtime's __cxa_throw, through which every
// throw expression goes (in the program, and in the standard library and
// Boost, whose calls to it go through their symbol tables): before it hands
// the throw to the runtime's own, it keeps the raw code addresses of the
// throwing thread's stack, with the address of the thrown object, in a slot
// of that thread. A request failure carries its own stack and is not
// recorded, so its throw costs no more than before; any other throw pays one
// walk of the stack, without allocating.
//
// What the slot cannot see:
// - a rethrow ("throw;", std::rethrow_exception) does not go through
//   __cxa_throw: the slot still holds the exception's own throw unless the
//   thread threw another since, and an exception rethrown on a thread other
//   than the one that threw it is not found there (unless it lies where an
//   exception of the same type that this thread threw last lay before it was
//   freed, when it gets that one's stack: the service passes no exception
//   from one thread to another);
// - a program or library that links the C++ runtime statically gets no
//   forwarding target (and, for the program, a duplicate definition at link
//   time): the service links it dynamically.
// Under AddressSanitizer the runtime's interceptor of __cxa_throw is the one
// forwarded to, and it forwards to the C++ runtime in turn.
#pragma once

#include <exception>
#include <optional>

#include <boost/stacktrace/stacktrace.hpp>

namespace frame {

// The stack of the throw of `caught` when the calling thread's last throw
// threw that very object, innermost first from the function that threw it
// (the frames of the capture are left out); nullopt otherwise, and always
// for a request failure. The addresses are resolved only when the trace is
// written (stack_trace.h).
std::optional<boost::stacktrace::stacktrace> throw_site_of(const std::exception& caught);

}  // namespace frame
