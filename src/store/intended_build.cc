#include "store/intended_build.h"

#include <sqlite3.h>

namespace store {
namespace {

constexpr int max_parameters = 32766;

// Virtual table modules of the intended build; every other one is dropped.
// (The pragma_* tables are not modules of the connection and stay.)
const char* const kept_modules[] = {"fts3",  "fts4",      "fts3tokenize", "fts4aux",
                                    "rtree", "rtree_i32", "json_each",    "json_tree",
                                    nullptr};

struct sql_function {
  const char* name;
  int arguments;
};

// SQL functions that only optional build features bring: the math functions,
// soundex() and the helpers of FTS5.
constexpr sql_function optional_functions[] = {
    {"acos", 1},  {"acosh", 1}, {"asin", 1},    {"asinh", 1}, {"atan", 1},    {"atan2", 2},
    {"atanh", 1}, {"ceil", 1},  {"ceiling", 1}, {"cos", 1},   {"cosh", 1},    {"degrees", 1},
    {"exp", 1},   {"floor", 1}, {"ln", 1},      {"log", 1},   {"log", 2},     {"log10", 1},
    {"log2", 1},  {"mod", 2},   {"pi", 0},      {"pow", 2},   {"power", 2},   {"radians", 1},
    {"sin", 1},   {"sinh", 1},  {"sqrt", 1},    {"tan", 1},   {"tanh", 1},    {"trunc", 1},
    {"soundex", 1}, {"fts5", 1}, {"fts5_source_id", 0},
};

bool compiled_with(const char* option) { return sqlite3_compileoption_used(option) != 0; }

// Registering a function without callbacks removes it from the connection;
// a use then fails when the statement is compiled.
void remove_function(sqlite3* db, const sql_function& f) {
  sqlite3_create_function_v2(db, f.name, f.arguments, SQLITE_UTF8, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
}

void remove_optional_functions(sqlite3* db) {
  for (const sql_function& f : optional_functions) {
    if (sqlite3_create_function_v2(db, f.name, f.arguments, SQLITE_UTF8, nullptr, nullptr,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
      continue;  // not there to remove
    }
  }
}

}  // namespace

void match_intended_build(sqlite3* db) {
  if (sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1) > max_parameters) {
    sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, max_parameters);
  }
  // Off by default in the intended build; some distributions turn them on.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_drop_modules(db, kept_modules);
  if (compiled_with("ENABLE_MATH_FUNCTIONS") || compiled_with("SOUNDEX") ||
      compiled_with("ENABLE_FTS5")) {
    remove_optional_functions(db);
  }
}

}  // namespace store
