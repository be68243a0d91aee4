#include "store/intended_build.h"

#include <sqlite3.h>

#include <span>

namespace store {
namespace {

constexpr int max_parameters = 32766;

// Virtual table modules of the intended build; every other one is dropped.
// (The pragma_* tables are not modules of the connection and stay.)
const char* kept_modules[] = {"fts3",      "fts4",      "fts3tokenize", "fts4aux", "rtree",
                              "rtree_i32", "json_each", "json_tree",    nullptr};

struct sql_function {
  const char* name;
  int arguments;
};

constexpr sql_function math_functions[] = {
    {"acos", 1},  {"acosh", 1}, {"asin", 1},    {"asinh", 1}, {"atan", 1},  {"atan2", 2},
    {"atanh", 1}, {"ceil", 1},  {"ceiling", 1}, {"cos", 1},   {"cosh", 1},  {"degrees", 1},
    {"exp", 1},   {"floor", 1}, {"ln", 1},      {"log", 1},   {"log", 2},   {"log10", 1},
    {"log2", 1},  {"mod", 2},   {"pi", 0},      {"pow", 2},   {"power", 2}, {"radians", 1},
    {"sin", 1},   {"sinh", 1},  {"sqrt", 1},    {"tan", 1},   {"tanh", 1},  {"trunc", 1},
};
constexpr sql_function soundex_functions[] = {{"soundex", 1}};
constexpr sql_function fts5_functions[] = {{"fts5", 1}, {"fts5_source_id", 0}};

// SQL functions that only an optional build feature brings, by the option.
struct optional_feature {
  const char* option;
  std::span<const sql_function> functions;
};

constexpr optional_feature optional_features[] = {
    {"ENABLE_MATH_FUNCTIONS", math_functions},
    {"SOUNDEX", soundex_functions},
    {"ENABLE_FTS5", fts5_functions},
};

// Registering a function without callbacks takes it away from the connection:
// a statement that calls it then fails to compile.
void remove_functions(sqlite3* db, std::span<const sql_function> functions) {
  for (const sql_function& f : functions) {
    sqlite3_create_function_v2(db, f.name, f.arguments, SQLITE_UTF8, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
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
  for (const optional_feature& feature : optional_features) {
    if (sqlite3_compileoption_used(feature.option)) remove_functions(db, feature.functions);
  }
}

}  // namespace store
