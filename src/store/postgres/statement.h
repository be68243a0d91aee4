// A statement prepared on a PostgreSQL session, behind the store's seam.
#pragma once

#include <string>
#include <vector>

#include "store/connection.h"
#include "store/postgres/placeholders.h"

struct pg_result;

namespace store {

class postgres_connection;

// Parameters go as text, which the server reads by the type it inferred for
// each (an integer's decimal digits, a text's bytes; a text holding a NUL
// byte, which no PostgreSQL text can, fails here). The first step runs the
// statement on its connection and fetches all its rows; later steps walk
// them. The connection keeps what it prepared for the text: a statement
// holds nothing of the server.
class postgres_statement final : public statement {
 public:
  postgres_statement(postgres_connection& owner, numbered_statement text)
      : owner_(owner), text_(std::move(text)) {}
  ~postgres_statement() override { reset(); }
  postgres_statement(const postgres_statement&) = delete;
  postgres_statement& operator=(const postgres_statement&) = delete;

  bool writes() const override { return false; }
  text::status bind(std::span<const param> params) override;
  text::status step(bool& on_row) override;
  void reset() override;
  void clear_bindings() override;

  int column_count() const override;
  std::string column_name(int column) const override;
  value column_value(int column) override;

 private:
  text::status run();

  postgres_connection& owner_;
  const numbered_statement text_;
  std::vector<std::string> bound_;
  pg_result* result_ = nullptr;  // of the run, until reset
  int row_ = -1;                 // the current row of result_
};

}  // namespace store
