// A database file as tally-admin finds it on disk, looked at before SQLite
// opens it: what kind of file a path holds, whether it is an SQLite
// database, and the files SQLite keeps beside one. SQLite's own texts for a
// file it cannot use name neither the file nor the cause ("unable to open
// database file: no such file or directory" on a read-only file system, "a
// readonly database" for a directory the user may not write), so the
// commands look first and say both. Pure functions of the file system; safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

#include "text/status.h"

namespace admin {

// The files SQLite keeps beside a database FILE while it is in use, or
// after a process stopped in the middle of a write: FILE-wal, FILE-shm and
// FILE-journal. SQLite applies whatever it finds there to FILE when it next
// opens it.
struct companion {
  std::string_view suffix;
  std::string_view what;  // "the write-ahead log", for texts
};
inline constexpr companion companions[] = {
    {"-wal", "the write-ahead log"},
    {"-shm", "the shared-memory index"},
    {"-journal", "the rollback journal"},
};

// Whether the regular file at `path` begins with SQLite's header (a file
// that cannot be read does not); never follows a symbolic link there.
bool holds_database_header(const std::string& path);

// What `path` is, for a text: "an SQLite database", "a file that is not an
// SQLite database", "a directory", "a character device", "a block device",
// "a FIFO", "a socket", or "a symbolic link to " what it points at ("to
// nothing" when that is missing); "nothing" when no entry has the name.
std::string kind_of(const std::string& path);

// The first companion that exists beside `file`, or none (null).
const companion* companion_beside(const std::string& file);

// What a command does with the file.
enum class file_use { read, write };

// Fails, naming `path` and the cause, when SQLite is sure to fail to `use`
// the file:
// - no entry: `no database file at "PATH" (tally-admin makes none: ...)`;
// - not a regular file: `"PATH" is a directory, not a database file`;
// - not readable: `cannot read "PATH": permission denied`;
// - not empty and no SQLite header: `"PATH" is not an SQLite database`;
// - to write, not writable: `cannot write "PATH": read-only file system`;
// - a log or journal SQLite must make beside it (in WAL mode its -wal and
//   -shm when either is missing; to write with a rollback journal, the
//   journal), in a directory that cannot hold it: `cannot read "PATH": in
//   WAL mode SQLite makes its -wal and -shm beside it, which "DIR" cannot
//   hold: read-only file system`.
// Other failures are left to SQLite to report. An empty file is an empty
// database to SQLite, and passes.
text::status check_database_file(const std::string& path, file_use use);

}  // namespace admin
