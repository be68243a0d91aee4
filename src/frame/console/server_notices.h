// The HTTP server's notices: lines on standard error through the standard
// logger (console.h: the local date and time, a blank, the text), written in
// every run mode, one write each. Safe to call from any thread.
#pragma once

#include <chrono>
#include <string_view>

namespace frame {

// "http: Accept error: <error>; retrying in <delay>", when accepting a
// connection, or starting the thread that serves it, failed with a temporary
// error; the delay in the duration form of the access log ("5ms", "1s").
void print_accept_error_notice(std::string_view error, std::chrono::nanoseconds delay);

// "<error>", the failure that ended listening ("listen tcp 0.0.0.0:8080:
// bind: address already in use"), as release and test mode report it; debug
// mode reports it in a form of its own (service.h).
void print_listening_failure_notice(std::string_view error);

// Whether a request whose raw query is `query` earns the semicolon notice:
// the query holds ";", which is no separator of query parameters.
bool query_has_semicolon(std::string_view query);

// The semicolon notice, pointing at the README's note on query strings.
// Written once for each such request, after its handling has finished.
void print_semicolon_notice();

}  // namespace frame
