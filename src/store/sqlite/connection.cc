#include "store/sqlite/connection.h"

#include <sqlite3.h>

#include <climits>
#include <string>

#include "store/sqlite/failure.h"
#include "store/sqlite/library_setup.h"
#include "store/sqlite/statement.h"

namespace store {
namespace {

// In this order: the first two do not read the file, the third reads the
// schema, so a file that is no database or that stays locked fails there.
text::status apply_settings(sqlite3* db, std::chrono::milliseconds lock_wait) {
  const std::string settings[] = {
      "PRAGMA busy_timeout = " + std::to_string(lock_wait.count()) + ";",
      "PRAGMA locking_mode = NORMAL;",
      "PRAGMA synchronous = NORMAL;",
  };
  for (const std::string& pragma : settings) {
    if (int rc = sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      return sqlite_failure(db, rc);
    }
  }
  return {};
}

// A connection that closes normally tries for an exclusive lock on the file,
// to checkpoint the write-ahead log should it be the last one open. The
// pool keeps two connections open for good, so the attempt always fails,
// but while it lasts every connection opening in this process finds the
// file locked and sleeps in the busy handler for at least a millisecond.
// Without the attempt nothing else changes: the log is still checkpointed
// as it grows, and the pool never closes the last connection.
void skip_checkpoint_on_close(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

}  // namespace

sqlite_connector::sqlite_connector(std::string path, missing_file missing, log_on_close log,
                                   std::chrono::milliseconds lock_wait)
    : path_(std::move(path)), missing_(missing), log_(log), lock_wait_(lock_wait) {
  set_up_library_once();
}

text::status sqlite_connector::open(std::unique_ptr<connection>& out) const {
  sqlite3* db = nullptr;
  int flags = missing_ == missing_file::create ? open_flags : open_flags & ~SQLITE_OPEN_CREATE;
  if (int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
    text::status failure = sqlite_failure(db, rc);  // read before the close clears it
    sqlite3_close_v2(db);
    return failure;
  }
  if (log_ == log_on_close::keep) skip_checkpoint_on_close(db);
  if (text::status settings = apply_settings(db, lock_wait_); !settings.ok()) {
    sqlite3_close_v2(db);
    return settings;
  }
  out = std::make_unique<sqlite_connection>(db, lock_wait_);
  return {};
}

// After the settings: the busy timeout PRAGMA goes out as written and covers
// the settings' own read of the file; from here on this handler replaces it.
sqlite_connection::sqlite_connection(sqlite3* handle, std::chrono::milliseconds lock_wait)
    : handle_(handle), busy_{handle, lock_wait} {
  install_busy_wait(busy_);
}

sqlite_connection::~sqlite_connection() { sqlite3_close_v2(handle_); }

text::status sqlite_connection::compile(std::string_view sql, std::unique_ptr<statement>& out) {
  if (sql.size() > INT_MAX) return text::status::failure(sqlite3_errstr(SQLITE_TOOBIG));
  sqlite3_stmt* stmt = nullptr;
  const char* text = sql.data() ? sql.data() : "";
  int rc = sqlite3_prepare_v2(handle_, text, static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return sqlite_failure(handle_, rc);
  // Only blanks or comments: SQLite succeeds without a statement.
  if (stmt == nullptr) return text::status::failure("sql: statement text holds no statement");
  out = std::make_unique<sqlite_statement>(stmt);
  return {};
}

}  // namespace store
