/*
 * Copies a live database through a temporary file. The target is claimed first, then the source is
 * copied page by page, the copy is checked by SQLite on a connection of its own, the claim is
 * confirmed, and only then does the copy take the target's name. Each step returns its failure at
 * once, so nothing after it runs; the connections and the claim are released by their destructors.
 */
#include "tools/admin/backup.h"

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "store/sqlite/failure.h"
#include "tools/admin/backup_target.h"
#include "tools/admin/file_replacement.h"

namespace admin {
namespace {

constexpr int lock_retry_ms = 10;

struct connection_closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using connection = std::unique_ptr<sqlite3, connection_closer>;

// Opens the existing file at `path`; never makes one.
text::status open_existing(const std::string& path, connection& out) {
  // SQLite usually hands back a handle even when opening fails, and it has to be closed. `out`
  // therefore owns it before the result is looked at, and it is still open when the failure text
  // is made.
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  out.reset(db);
  if (rc != SQLITE_OK) return store::sqlite_failure(db, rc);
  return {};
}

// Steps the backup to its end, waiting out others' locks within the budget.
text::status copy_pages(sqlite3_backup* backup, const backup_pacing& pacing) {
  int pages = pacing.pages_per_step;
  int restarts = 0;
  int copied_before = 0;
  int waited_ms = 0;
  for (;;) {
    int rc = sqlite3_backup_step(backup, pages);
    if (rc == SQLITE_DONE) return {};
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      // The budget covers the whole copy and is not refilled by a step that succeeds. It counts
      // the sleeps asked for, not the time passed: 10000 ms allows 1000 retries.
      if (waited_ms >= pacing.lock_budget.count()) {
        return text::status::failure("the database stayed locked for " + std::to_string(waited_ms) +
                                     " ms");
      }
      sqlite3_sleep(lock_retry_ms);
      waited_ms += lock_retry_ms;
      continue;
    }
    if (rc != SQLITE_OK) return text::status::failure(sqlite3_errstr(rc));
    // A commit by someone else since the last step started the copy over.
    int copied = sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup);
    // Progress that does not grow means a restart: with 128 pages a step, counts of 128, 256, 128
    // show one. At the limit pages becomes -1, which makes SQLite copy all that remains in a
    // single step.
    if (copied <= copied_before && ++restarts >= pacing.restarts_before_one_step) pages = -1;
    copied_before = copied;
  }
}

// Copies `source` into the empty database file at `copy`.
text::status copy_database(sqlite3* source, const std::string& copy, const backup_pacing& pacing,
                           backup_report& report) {
  connection destination;
  if (text::status opened = open_existing(copy, destination); !opened.ok()) return opened;
  sqlite3_backup* backup = sqlite3_backup_init(destination.get(), "main", source, "main");
  // SQLite leaves the error of a failed init on the destination connection, not on the source.
  if (backup == nullptr) {
    return store::sqlite_failure(destination.get(), sqlite3_errcode(destination.get()));
  }
  text::status copied = copy_pages(backup, pacing);
  // Read before the finish below, which frees the backup object. It is set after a failed copy
  // too.
  report.pages = sqlite3_backup_pagecount(backup);
  // Ends the backup's transaction on the copy.
  int finished = sqlite3_backup_finish(backup);
  // A failure of the copy itself goes first, since its text is the more exact one, such as how
  // long the database stayed locked.
  if (copied.ok() && finished != SQLITE_OK)
    return store::sqlite_failure(destination.get(), finished);
  return copied;
}

// Runs SQLite's integrity check on the finished copy, as a restorer would
// open it.
text::status verify_copy(const std::string& copy) {
  connection db;
  if (text::status opened = open_existing(copy, db); !opened.ok()) return opened;
  std::vector<std::string> findings;
  // Gathers one finding per row; returning 0 lets SQLite go on to the next row.
  auto collect = [](void* out, int, char** values, char**) {
    static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "NULL");
    return 0;
  };
  int rc = sqlite3_exec(db.get(), "PRAGMA integrity_check", collect, &findings, nullptr);
  if (rc != SQLITE_OK) return store::sqlite_failure(db.get(), rc);
  // A sound database answers with the single row "ok"; otherwise the rows are problems, and the
  // first is reported.
  if (findings.size() == 1 && findings[0] == "ok") return {};
  return text::status::failure("the copy fails the integrity check: " +
                               (findings.empty() ? std::string("no answer") : findings[0]));
}

}  // namespace

text::status backup_database(const std::string& source, const std::string& target,
                             existing_target existing, backup_report& report,
                             const backup_pacing& pacing) {
  // Declared first and so destroyed last: a lock taken to replace an older copy is held until the
  // commit is over.
  backup_target where;
  if (text::status claimed = where.claim(source, target, existing); !claimed.ok()) return claimed;
  connection from;
  if (text::status opened = open_existing(source, from); !opened.ok()) return opened;
  file_replacement copy;
  if (text::status begun = copy.begin(target); !begun.ok()) return begun;
  if (text::status copied = copy_database(from.get(), copy.temporary_path(), pacing, report);
      !copied.ok()) {
    return copied;
  }
  from.reset();
  if (text::status sound = verify_copy(copy.temporary_path()); !sound.ok()) return sound;
  // Checked as late as possible, because the target's name or its companions may have changed
  // during the long copy.
  if (text::status still = where.confirm(); !still.ok()) return still;
  return copy.commit(where.replaces() ? file_replacement::place::replace
                                      : file_replacement::place::new_name);
}

}  // namespace admin
