// Binding positional parameters to a compiled statement.
#pragma once

#include <span>

#include "store/database.h"
#include "text/status.h"

struct sqlite3_stmt;

namespace store {

// Resets `stmt`, then binds params[i] to parameter i + 1: an integer as
// INTEGER, a text as TEXT with its exact bytes copied (an empty text is an
// empty TEXT, never NULL). Fails when the number of parameters differs from
// the statement's, or with SQLite's message. The caller owns the connection.
text::status bind_params(sqlite3_stmt* stmt, std::span<const param> params);

}  // namespace store
