// The text of a failure that PostgreSQL or libpq reports, in one line.
#pragma once

#include <string>
#include <string_view>

#include "text/status.h"

struct pg_conn;
struct pg_result;

namespace store {

// `message` with every run of blanks that holds a line break made one space,
// and blanks at both ends taken off: libpq's connection messages run over
// several lines and end in a line feed.
std::string single_line(std::string_view message);

// The failure of a statement: the server's primary message when it sent
// one (`relation "activities" does not exist`), otherwise libpq's message
// for the connection (a lost connection, say). `result` may be null.
text::status statement_failure(pg_conn* conn, const pg_result* result);

// libpq's message for a connection that failed or was lost.
text::status connection_failure(pg_conn* conn);

}  // namespace store
