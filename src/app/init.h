// The program's initialiser and its one database handle.
#pragma once

#include "store/database.h"

namespace app {

// Creates the database handle on "./database/data.db". Opens nothing: a
// database that cannot be used shows at the first statement. Call once,
// after the run mode is fixed and before the HTTP layer is built.
void init();

// The process-wide database handle; valid after init(), never closed.
store::database& db();

}  // namespace app
