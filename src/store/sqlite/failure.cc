#include "store/sqlite/failure.h"

#include <sqlite3.h>

#include <system_error>

#include "text/ascii.h"

namespace store {
namespace {

// Whether the failure came from the operating system, so that its error
// number says more than SQLite's message does.
bool carries_system_error(sqlite3* db, int result_code) {
  int primary = result_code & 0xff;
  if (primary == SQLITE_CANTOPEN) return true;
  if (primary != SQLITE_IOERR) return false;
  int extended = db ? sqlite3_extended_errcode(db) : result_code;
  return extended != SQLITE_IOERR_NOMEM;
}

}  // namespace

std::string failure_text(sqlite3* db, int result_code) {
  std::string text = sqlite3_errmsg(db);  // "out of memory" for a null handle
  if (text.empty()) text = sqlite3_errstr(result_code);
  if (db && carries_system_error(db, result_code)) {
    // system_category() describes the number as strerror() does, thread-safely.
    if (int number = sqlite3_system_errno(db); number != 0) {
      text += ": " + text::ascii_lowered(std::system_category().message(number));
    }
  }
  return text;
}

}  // namespace store
