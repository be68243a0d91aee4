// The program's initialiser and its one database handle.
#pragma once

#include "store/database.h"

namespace app {

// Creates the database handle: on the PostgreSQL server that
// TALLY_DATABASE_URL names, or, when it is unset or empty, on the SQLite file
// "./database/data.db" (settings.h), whose connections wait for a lock
// within 5000 ms, or in test mode within the test-only budget of settings.h.
// A value that is no connection string, or in test mode a budget that is no
// whole number of milliseconds, ends start-up with a fatal failure (status 2). Opens nothing: a database
// that cannot be used shows at the first statement. Call once, after the run
// mode is fixed and before the HTTP layer is built.
void init();

// The process-wide database handle; valid after init(), never closed.
store::database& db();

}  // namespace app
