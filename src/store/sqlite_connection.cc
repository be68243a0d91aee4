#include "store/sqlite_connection.h"

#include <sqlite3.h>

#include <climits>

#include "store/busy_wait.h"
#include "store/sqlite_failure.h"
#include "store/sqlite_statement.h"

namespace store {
namespace {

// In this order: the first two do not read the file, the third reads the
// schema, so a file that is no database or that stays locked fails there.
constexpr const char* connection_settings[] = {
    "PRAGMA busy_timeout = 5000;",
    "PRAGMA locking_mode = NORMAL;",
    "PRAGMA synchronous = NORMAL;",
};

text::status apply_settings(sqlite3* db) {
  for (const char* pragma : connection_settings) {
    if (int rc = sqlite3_exec(db, pragma, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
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

text::status sqlite_connector::open(std::unique_ptr<connection>& out) const {
  sqlite3* db = nullptr;
  int flags = missing_ == missing_file::create ? open_flags : open_flags & ~SQLITE_OPEN_CREATE;
  if (int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
    text::status failure = sqlite_failure(db, rc);  // read before the close clears it
    sqlite3_close_v2(db);
    return failure;
  }
  if (log_ == log_on_close::keep) skip_checkpoint_on_close(db);
  if (text::status settings = apply_settings(db); !settings.ok()) {
    sqlite3_close_v2(db);
    return settings;
  }
  // After the settings: the busy timeout PRAGMA goes out as written and covers
  // the settings' own read of the file; from here on this handler replaces it.
  install_busy_wait(db);
  out = std::make_unique<sqlite_connection>(db);
  return {};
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
