/*
 * Words the server's notices and passes them to logger_print, which adds the time stamp and line
 * feed, regardless of the run mode.
 */
#include "frame/console/server_notices.h"

#include <string>

#include "frame/console/console.h"
#include "text/duration.h"

namespace frame {

void print_accept_error_notice(std::string_view error, std::chrono::nanoseconds delay) {
  logger_print("http: Accept error: " + std::string(error) + "; retrying in " +
               text::format_duration(delay));
}

void print_listening_failure_notice(std::string_view error) { logger_print(error); }

bool query_has_semicolon(std::string_view query) {
  // Looks at the raw query, so "a=1;b=2" matches but an encoded "a=1%3Bb=2" does not.
  return query.find(';') != std::string_view::npos;
}

void print_semicolon_notice() {
  logger_print(
      "http: URL query contains semicolon, which is no longer a supported separator; parts of "
      "the query may be stripped when parsed; see README.md#query-strings");
}

}  // namespace frame
