// tally-commit-rate: how many autocommit INSERTs one connection gets into a
// database file per second, with the connection settings the service uses.
// The benchmark compares the service's insert scenarios with this figure:
// every insert the service answers is its own transaction, so a single
// writer committing one row after another is what the file allows.
//
//   tally-commit-rate <activities|history> <seconds> <database file>
//
// Prints one JSON object: the table, the file's journal mode, the SQLite
// version, the inserts made, the seconds taken and the rate per second.
// Exit status 2 when the file cannot be opened or an insert fails.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The flags and settings the service opens each of its connections with.
constexpr int service_open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
constexpr const char* service_settings[] = {
    "PRAGMA busy_timeout = 5000;",
    "PRAGMA locking_mode = NORMAL;",
    "PRAGMA synchronous = NORMAL;",
};

// The row each insert adds, as the service's handlers bind it.
struct insert_kind {
  std::string_view table;
  const char* sql;
  void (*bind)(sqlite3_stmt*);
};

void bind_activity(sqlite3_stmt* stmt) {
  sqlite3_bind_text(stmt, 1, "Bench activity", -1, SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 2, 5);
}

void bind_completion(sqlite3_stmt* stmt) {
  sqlite3_bind_int64(stmt, 1, 1);
  sqlite3_bind_int64(stmt, 2, 3);
  sqlite3_bind_text(stmt, 3, "2026-12-21T10:00:00Z", -1, SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 4, 5);
}

constexpr insert_kind insert_kinds[] = {
    {"activities", "INSERT INTO activities (name, points) VALUES (?,?)", bind_activity},
    {"history", "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)",
     bind_completion},
};

[[noreturn]] void fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "tally-commit-rate: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no memory");
  std::exit(2);
}

const insert_kind* find_kind(std::string_view table) {
  for (const insert_kind& kind : insert_kinds) {
    if (kind.table == table) return &kind;
  }
  return nullptr;
}

sqlite3* open_like_the_service(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, service_open_flags, nullptr) != SQLITE_OK) fail(db, "open");
  for (const char* pragma : service_settings) {
    if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, pragma);
  }
  return db;
}

// The file's journal mode, as it stands: asking without a value changes nothing.
std::string journal_mode_of(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode;", -1, &stmt, nullptr) != SQLITE_OK) {
    fail(db, "PRAGMA journal_mode");
  }
  if (sqlite3_step(stmt) != SQLITE_ROW) fail(db, "PRAGMA journal_mode");
  std::string mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  return mode;
}

struct run_figures {
  long inserts = 0;
  double seconds = 0;
};

// Inserts one row after another, each its own transaction, on a statement
// prepared once, until `seconds` have passed.
run_figures insert_for(sqlite3* db, const insert_kind& kind, double seconds) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kind.sql, -1, &stmt, nullptr) != SQLITE_OK) fail(db, "prepare");
  kind.bind(stmt);  // bindings outlive sqlite3_reset
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  const auto deadline = started + std::chrono::duration<double>(seconds);
  run_figures figures;
  while (clock::now() < deadline) {
    if (sqlite3_step(stmt) != SQLITE_DONE) fail(db, "insert");
    sqlite3_reset(stmt);
    ++figures.inserts;
  }
  figures.seconds = std::chrono::duration<double>(clock::now() - started).count();
  sqlite3_finalize(stmt);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const insert_kind* kind = argc == 4 ? find_kind(argv[1]) : nullptr;
  const double seconds = argc == 4 ? std::atof(argv[2]) : 0;
  if (kind == nullptr || seconds <= 0) {
    std::fprintf(stderr,
                 "usage: tally-commit-rate <activities|history> <seconds> <database file>\n");
    return 2;
  }
  sqlite3* db = open_like_the_service(argv[3]);
  const std::string journal_mode = journal_mode_of(db);
  const run_figures figures = insert_for(db, *kind, seconds);
  sqlite3_close(db);
  std::printf(
      "{\"table\":\"%.*s\",\"journal_mode\":\"%s\",\"sqlite\":\"%s\",\"inserts\":%ld,"
      "\"seconds\":%.3f,\"rate\":%.1f}\n",
      static_cast<int>(kind->table.size()), kind->table.data(), journal_mode.c_str(),
      sqlite3_libversion(), figures.inserts, figures.seconds, figures.inserts / figures.seconds);
  return 0;
}
