// The recovery layer: the standing layer inside the access log. It runs the
// route's handler and catches a request failure raised in it: writes a
// recovery record to standard error (one write, under its own lock) and,
// unless the client went away, answers 500 — or, when the handler had
// already sent its answer, lets that answer stand. The service goes on and
// the connection stays open. Any other std::exception that escapes the
// handler is taken as a request failure with its what() text and the stack
// where it was thrown (throw_site.h); where that stack is not known, with
// the stack of the recovery layer.
#pragma once

#include <string>

#include "frame/http/context.h"
#include "frame/http/failure.h"

namespace frame {

void recovery_layer(context& ctx);

// The request's head as the recovery record shows it, lines ended by "\r\n":
// the request line with the target as received; "Host: " and the host,
// unless the target is absolute ("http://", "https://") or the host empty;
// "Transfer-Encoding: " and the transfer codings joined by ","; every other
// field but Trailer, sorted by canonical name ("Content-Type"), one line per
// value, with carriage returns and line feeds in the value turned to blanks
// and the blanks around it removed; then an empty line. The lines of
// Authorization, Proxy-Authorization and Cookie read "<Name>: *".
std::string request_dump(const request& req);

// The whole recovery record for `failure` raised while serving `req`, as one
// text: "\n\n\x1b[31m", the local date and time ("2006/01/02 15:04:05"), a
// blank, then the body of the layout that applies, then "\n":
//   broken connection: failure text, "\n", request dump, reset;
//   debug mode:   "[Recovery] <2006/01/02 - 15:04:05> panic recovered:\n",
//                 request dump, "\n", failure text, "\n", stack trace, reset;
//   release/test: the same without the request dump and its "\n".
// The reset is "\x1b[0m". Resolves the failure's trace (stack_trace.h), so
// the first record of the process takes tens of milliseconds. Thread-safe.
std::string format_recovery_record(const request_failure& failure, const request& req);

}  // namespace frame
