/*
 * Turns libpq's messages into failures of one line: a statement's failure prefers the server's
 * primary message and falls back on the connection's text, with blanks folded the same way in
 * both.
 */
#include "store/postgres/failure.h"

#include <libpq-fe.h>

namespace store {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string single_line(std::string_view message) {
  std::string line;
  std::size_t at = 0;
  while (at < message.size()) {
    if (!is_blank(message[at])) {
      line += message[at++];
      continue;
    }
    std::size_t end = at;
    bool breaks = false;
    while (end < message.size() && is_blank(message[end])) breaks |= message[end++] == '\n';
    // A run at the start finds `line` empty and one at the end reaches the message's size, so
    // neither is copied: "a:\n\tb\n" gives "a: b".
    if (!line.empty() && end < message.size()) {
      line.append(breaks ? std::string_view(" ") : message.substr(at, end - at));
    }
    at = end;
  }
  return line;
}

text::status statement_failure(pg_conn* conn, const pg_result* result) {
  if (result != nullptr) {
    if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
      return text::status::failure(single_line(primary));
    }
  }
  return connection_failure(conn);
}

text::status connection_failure(pg_conn* conn) {
  std::string text = conn ? single_line(PQerrorMessage(conn)) : "";
  // A null `conn` or an empty libpq message still gives a failure with text.
  if (text.empty()) text = "connection to server lost";
  return text::status::failure(std::move(text));
}

}  // namespace store
