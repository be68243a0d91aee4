// The catalogue and the history as files for spreadsheets and scripts.
#pragma once

#include <iosfwd>

#include "store/database.h"
#include "text/status.h"
#include "tools/admin/arguments.h"

namespace admin {

// Writes one table of `db` to `out`:
// - activities: id, name, points; by id;
// - history: uid, taskid, activity, time, pointsGained; in the order the
//   rows were stored, where activity is the name of the catalogue's row
//   whose id is taskid, or empty when the catalogue has no such row.
// CSV (csv.h) begins with a record of those column names; a text that a
// spreadsheet would run as a formula is written as text, with a ' before it. JSON is an array
// of objects, one a line, with those names as members, the numbers as
// numbers and any byte that is not UTF-8 replaced by U+FFFD, as the
// service's answers have it. Every row is read before anything is written,
// so a failure (the store's text, e.g. a NULL where the service reads a
// number) writes nothing. Safe from many threads, each with its own `out`.
text::status export_table(store::database& db, exported_table table, export_format format,
                          std::ostream& out);

}  // namespace admin
