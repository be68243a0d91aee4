#include "admin_files.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <utility>

#include "service_fixture.h"

namespace tally::blackbox {

namespace fs = std::filesystem;

database_sql wal_database(std::string_view rows) {
  return fixture_sql("PRAGMA journal_mode=WAL;" + shipped_schema().sqlite, rows);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

void PrintTo(const file_state& state, std::ostream* out) {
  *out << "{type " << int(state.type) << ", inode " << state.inode << ", "
       << state.content.size() << " bytes}";
}

file_state state_of(const fs::path& path) {
  file_state state;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return state;
  state.type = fs::symlink_status(path).type();
  state.inode = entry.st_ino;
  if (S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode)) state.device = entry.st_rdev;
  if (S_ISLNK(entry.st_mode)) {
    state.content = fs::read_symlink(path).string();
  } else if (S_ISREG(entry.st_mode)) {
    std::ostringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    state.content = bytes.str();
  }
  return state;
}

std::map<std::string, file_state> snapshot(const fs::path& root) {
  std::map<std::string, file_state> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files[fs::relative(entry.path(), root).string()] = state_of(entry.path());
  }
  return files;
}

result<open_connection> open_connection::open(const fs::path& file, bool in_read_transaction) {
  sqlite3* db = nullptr;
  std::string error;
  if (::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = db ? ::sqlite3_errmsg(db) : "out of memory";
  } else if (in_read_transaction &&
             ::sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = ::sqlite3_errmsg(db);
  }
  open_connection connection(db);
  if (error.empty()) {
    auto counted = connection.count_users();
    if (!counted.ok()) error = counted.error();
  }
  if (!error.empty()) return failure{"cannot open " + file.string() + ": " + error};
  return connection;
}

open_connection::open_connection(open_connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

open_connection::~open_connection() {
  if (db_ != nullptr) ::sqlite3_close_v2(db_);
}

result<std::string> open_connection::count_users() const {
  sqlite3_stmt* count = nullptr;
  std::string answer;
  if (::sqlite3_prepare_v2(db_, "SELECT count(*) FROM users", -1, &count, nullptr) == SQLITE_OK &&
      ::sqlite3_step(count) == SQLITE_ROW) {
    answer = reinterpret_cast<const char*>(::sqlite3_column_text(count, 0));
  }
  std::string error = answer.empty() ? ::sqlite3_errmsg(db_) : "";
  ::sqlite3_finalize(count);
  if (!error.empty()) return failure{error};
  return answer;
}

}  // namespace tally::blackbox
