// The service's fixed settings: its names, its port and where its files and
// its database are. Every fixed value of the program is named here, once.
#pragma once

#include "frame/server/settings.h"

namespace app {

inline constexpr frame::settings settings{
    .program = "tally",
    .tag = "TALLY",
    .run_mode_variable = "TALLY_MODE",
    .body_limit_variable = "TALLY_MAX_BODY_BYTES",
    .listen_host = "0.0.0.0",
    .port = 8080,
    .static_directory = "./frontend",
    .static_url_prefix = "/frontend",
    .template_directory = "frontend",
    .template_pattern = "frontend/*",
};

// The SQLite file, relative to the working directory.
inline constexpr const char* sqlite_database_path = "./database/data.db";
// When set and not empty: a libpq connection string (postgresql://... or
// key=value pairs), and the data is on that PostgreSQL server instead.
inline constexpr const char* database_url_variable = "TALLY_DATABASE_URL";

// The pool of sessions with that server (store::postgres_pool_rules gives
// the defaults), read only when the data is there; each a whole number above
// 0, else the service does not start. Most sessions the process keeps open
// at once (16): this bound times the processes on one server, plus room for
// psql and the operator's tools, must stay under its max_connections.
inline constexpr const char* database_pool_variable = "TALLY_DATABASE_POOL";
// Seconds a session may stay idle before it is closed, down to two (300).
inline constexpr const char* database_idle_variable = "TALLY_DATABASE_IDLE_SECONDS";
// Seconds after which a session is closed when it is given back (1800).
inline constexpr const char* database_age_variable = "TALLY_DATABASE_AGE_SECONDS";

// Test-only, read in test mode (TALLY_MODE=test) and in no other: a whole
// number of milliseconds above 0 that replaces the 5000 ms within which a
// connection to the SQLite file waits for a lock, so that the tests of a
// locked file need not wait the service's whole budget. Unset, or in any
// other mode, the service waits its 5000 ms.
inline constexpr const char* test_lock_wait_variable = "TALLY_LOCK_WAIT_MS";

}  // namespace app
