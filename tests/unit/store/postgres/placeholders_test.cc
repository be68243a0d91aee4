// The statements' placeholders in PostgreSQL's numbered form.
#include "store/postgres/placeholders.h"

#include <gtest/gtest.h>

namespace store {
namespace {

TEST(placeholders, AreNumberedOutsideQuotesAndComments) {
  struct example {
    const char* sql;
    const char* numbered;
    int parameters;
  };
  const example examples[] = {
      {"SELECT * FROM users WHERE name=?", "SELECT * FROM users WHERE name=$1", 1},
      {"INSERT INTO t (a, b) VALUES (?,?)", "INSERT INTO t (a, b) VALUES ($1,$2)", 2},
      {"SELECT ?2, ?1, ?", "SELECT $2, $1, $3", 3},  // a bare ? follows the highest so far
      {"SELECT '?', 'it''s ?', ?", "SELECT '?', 'it''s ?', $1", 1},
      {"SELECT E'\\'?', ?", "SELECT E'\\'?', $1", 1},
      {"SELECT '\\', ?", "SELECT '\\', $1", 1},  // a plain text knows no backslash escape
      {"SELECT \"a?\"\"?\" FROM t WHERE x = ?", "SELECT \"a?\"\"?\" FROM t WHERE x = $1", 1},
      {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2", 2},
      {"SELECT /* ? /* ? */ ? */ ?", "SELECT /* ? /* ? */ ? */ $1", 1},
      {"SELECT $q$ ? $q$, $$?$$, ?", "SELECT $q$ ? $q$, $$?$$, $1", 1},
      {"SELECT a$b, ?", "SELECT a$b, $1", 1},
      {"SELECT 'never closed ?", "SELECT 'never closed ?", 0},
      {"", "", 0},
  };
  for (const example& e : examples) {
    numbered_statement out = number_placeholders(e.sql);
    // The source text is printed on failure, since the loop sets no other mark of which row
    // failed.
    EXPECT_EQ(out.text, e.numbered) << e.sql;
    EXPECT_EQ(out.parameters, e.parameters) << e.sql;
  }
}

}  // namespace
}  // namespace store
