// Where a backup may go. A backup writes a new file; it replaces an existing
// one only when asked to, and only an older copy that nothing uses: a
// backup must never destroy a file that the operator did not mean, nor put
// a copy where SQLite would mix it with another database's log.
#pragma once

#include <sys/types.h>

#include <string>

#include "text/status.h"

namespace admin {

// What the caller allows at the target's path.
enum class existing_target { refuse, replace };

// A target path claimed for a copy of the database. While it holds a
// database it is to replace, it holds that file's lock as SQLite's writers
// take it, so that no SQLite connection reads or writes the file until the
// copy has taken its place. One thread; not copyable.
class backup_target {
 public:
  backup_target() = default;
  ~backup_target();  // lets go of the lock
  backup_target(const backup_target&) = delete;
  backup_target& operator=(const backup_target&) = delete;

  // Claims `path` for a copy of the database at `source`. Always refused,
  // whatever `existing` says: the source itself ("... is the database
  // itself"), and a name that ends in -wal, -shm or -journal (the name
  // SQLite gives a companion of the file whose name is the rest: e.g.
  // `"data.db-wal" would be the write-ahead log of "data.db": a backup never
  // takes such a name`). An entry of any kind at `path` (a symbolic link
  // too, dangling or not) is refused with `"PATH" exists (KIND): backup
  // writes only a new file; ...`, unless `existing` is replace and the entry
  // is a regular file holding an SQLite database that has no companion
  // beside it and that no process holds a lock on. A new path is refused
  // when a companion is beside it, which SQLite would apply to the copy.
  // Each text names the path and says why, and points at --replace where
  // that would be let through. Call once.
  text::status claim(const std::string& source, const std::string& path,
                     existing_target existing);

  // Just before the copy takes the place: fails when a companion has
  // appeared beside the path meanwhile, or the database to replace is no
  // longer the file at the path.
  text::status confirm() const;

  // Whether the copy replaces a database (claimed with replace); else the
  // path must still be free when the copy is put there.
  bool replaces() const { return locked_ >= 0; }

 private:
  // `a_database`: the entry is a regular file with SQLite's header.
  text::status claim_existing(const std::string& path, bool a_database, existing_target existing);
  // Fails unless the database at `path` has no companion beside it and
  // nobody else holds a lock on it; when `existing` is replace, holds it
  // locked from then on.
  text::status lock_for_replacing(const std::string& path, existing_target existing);

  std::string path_;
  int locked_ = -1;  // the database to replace, open and locked
  ino_t inode_ = 0;
  dev_t device_ = 0;
};

}  // namespace admin
