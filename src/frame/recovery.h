// The recovery layer: the standing layer inside the access log. It runs the
// route's handler and catches a request failure raised in it: writes a
// recovery record to standard error (one write, under its own lock) and,
// unless the client went away, answers 500 — or, when the handler had
// already sent its answer, lets that answer stand. The service goes on and
// the connection stays open.
#pragma once

#include <string>

#include "frame/context.h"
#include "frame/failure.h"

namespace frame {

void recovery_layer(context& ctx);

// The request's head as the recovery record shows it: the request line, Host,
// Transfer-Encoding, then the other fields sorted by canonical name, lines
// ended by "\r\n" and the whole by an empty line. Authorization,
// Proxy-Authorization and Cookie values are shown as "*".
std::string request_dump(const request& req);

// The whole recovery record for `failure` raised while serving `req`.
std::string format_recovery_record(const request_failure& failure, const request& req);

}  // namespace frame
