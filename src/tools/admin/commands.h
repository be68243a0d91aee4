// tally-admin's commands, run on the database file an invocation names.
// Output goes to standard output; failures, and the problems check finds,
// to standard error, one line each, as "tally-admin: ...". Reads a password from standard input where the
// command sets one (new_password.h). Not thread-safe: one command a process.
#pragma once

#include "tools/admin/arguments.h"

namespace admin {

// Runs `call` (any command but help) and returns the exit status: 0 when it
// is done (for check: the database is sound), 1 otherwise. Refuses to work
// when TALLY_DATABASE_URL points the service at PostgreSQL unless
// --database named the file, and, naming the file and the cause, when the
// command cannot read or write it (database_file.h; no file is ever made).
int run_command(const invocation& call);

}  // namespace admin
