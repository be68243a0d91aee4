// A copy of a database taken while the service (or anyone) reads and writes
// it, through SQLite's online backup.
#pragma once

#include <chrono>
#include <string>

#include "text/status.h"
#include "tools/admin/backup_target.h"

namespace admin {

// How the copy shares the file with its other users.
struct backup_pacing {
  // Pages copied under one read lock; between steps writers may commit,
  // which starts the copy over from its first page.
  int pages_per_step = 128;
  // After this many starts over, the rest is copied in one step, under one
  // read lock: in WAL mode writers go on meanwhile, with a rollback journal
  // they wait for its end (the service's writers for up to 5 s).
  int restarts_before_one_step = 3;
  // How long, in all, the copy waits for locks held by others.
  std::chrono::milliseconds lock_budget{10000};
};

// What a finished copy holds.
struct backup_report {
  int pages = 0;
};

// Copies the database at `source` to `target` as it stood at one moment:
// every transaction committed before the copy began is in it, and none is
// in it in part. `source` must exist (it is opened without create) and is
// never written. `target` is claimed first (backup_target.h): a new name,
// or with existing_target::replace an older copy that nothing uses; every
// refusal comes before the copy starts, and leaves every file as it was.
// The copy goes to a temporary file beside `target` (file_replacement.h),
// must pass SQLite's integrity check there, and only then takes `target`'s
// name: as a new name that no entry made meanwhile may have (the copy is
// then dropped, nothing replaced), or in place of the database claimed,
// which no SQLite connection could use meanwhile. A failure leaves `target`
// as it was. The copy is one self-contained file (no -wal or -shm beside
// it) readable by its owner only, and keeps the source's journal mode:
// restored over the service's file, the service runs on it as before.
// Failure texts are backup_target.h's, SQLite's or the system's. Not to be
// run on one target from several threads at once.
text::status backup_database(const std::string& source, const std::string& target,
                             existing_target existing, backup_report& report,
                             const backup_pacing& pacing = {});

}  // namespace admin
