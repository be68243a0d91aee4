// What can make the service fail on a database, found from outside it: the
// first thing to look at when the service answers 500.
#pragma once

#include <string>
#include <vector>

#include "store/database.h"

namespace admin {

// The problems of `db`, one line each, none when it is sound:
// - "cannot read the database: ..." when it cannot be opened or read at all
//   (then nothing else is looked at);
// - "integrity: ..." for each finding of SQLite's integrity check;
// - for each of the tables users, activities and history: that it is
//   missing, has another number of columns than the service reads by
//   position (SELECT *), has another name at a position that the service or
//   tally-admin names, or (activities) a first column that is no INTEGER
//   PRIMARY KEY and so gets no value on insert;
// - for a table of the right shape, the rows that the service's own read
//   (SELECT *, into its fields' types) fails on, counted, with the first
//   failure's text (a NULL, a number that is not one);
// - users: each name held by more than one row (a login reads one of them).
// Safe from many threads.
std::vector<std::string> find_problems(store::database& db);

}  // namespace admin
