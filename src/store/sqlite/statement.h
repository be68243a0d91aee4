// A compiled SQLite statement behind the store's seam (connection.h).
#pragma once

#include <vector>

#include "store/connection.h"
#include "store/sqlite/value.h"

struct sqlite3_stmt;

namespace store {

// Each reset and the final free tell waiting connections of this process
// that a lock may have come free (busy_wait.h).
class sqlite_statement final : public statement {
 public:
  // Takes ownership of `stmt`.
  explicit sqlite_statement(sqlite3_stmt* stmt);
  ~sqlite_statement() override;
  sqlite_statement(const sqlite_statement&) = delete;
  sqlite_statement& operator=(const sqlite_statement&) = delete;

  // As SQLite judges it at compile time (sqlite3_stmt_readonly).
  bool writes() const override { return writes_; }
  text::status bind(std::span<const param> params) override;
  text::status step(bool& on_row) override;
  void reset() override;
  void clear_bindings() override;

  int column_count() const override;
  std::string column_name(int column) const override;
  value column_value(int column) override;
  // An INTEGER into an integer field and a TEXT into a text field (which
  // keeps its buffer), of a column whose declared type changes nothing.
  bool read_directly(int column, const field& f) override;

 private:
  // The columns' declared kinds, found at the first read: they are the same
  // for every row and every run.
  declared_kind kind_of(int column);

  sqlite3_stmt* const stmt_;
  const bool writes_;
  std::vector<declared_kind> kinds_;
};

}  // namespace store
