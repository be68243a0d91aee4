/*
 * Keeps a statement's arguments as text and walks its fetched result row by row. The first step
 * after a reset executes with what is bound and leaves the result in `result_`, which later steps
 * and the column readers share. Column values may be read only after a step that reported a row.
 */
#include "store/postgres/statement.h"

#include <libpq-fe.h>

#include "store/postgres/connection.h"
#include "store/postgres/value.h"

namespace store {
namespace {

std::string text_of(std::int64_t number) { return std::to_string(number); }

std::string text_of(std::string_view text) { return std::string(text); }

}  // namespace

text::status postgres_statement::bind(std::span<const param> params) {
  reset();
  if (params.size() != static_cast<std::size_t>(text_.parameters)) {
    return text::status::failure("sql: expected " + std::to_string(text_.parameters) +
                                 " arguments, got " + std::to_string(params.size()));
  }
  std::vector<std::string> texts;
  texts.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    texts.push_back(std::visit([](auto v) { return text_of(v); }, params[i]));
    if (texts.back().find('\0') != std::string::npos) {
      return text::status::failure("sql: argument " + std::to_string(i + 1) +
                                   " holds a NUL byte, which a PostgreSQL text cannot hold");
    }
  }
  // Replaced only once every argument has passed, so a failed bind keeps the earlier bindings,
  // though the old result is already gone.
  bound_ = std::move(texts);
  return {};
}

text::status postgres_statement::run() {
  // Unbound parameters go as NULL, as on SQLite.
  std::vector<const char*> values(static_cast<std::size_t>(text_.parameters), nullptr);
  for (std::size_t i = 0; i < bound_.size() && i < values.size(); ++i) values[i] = bound_[i].c_str();
  return owner_.execute(text_.text, values, result_);
}

text::status postgres_statement::step(bool& on_row) {
  on_row = false;
  if (result_ == nullptr) {
    if (text::status ran = run(); !ran.ok()) return ran;
  }
  // With 3 rows, `row_` goes from -1 to 2 and stays there: further steps report no row and run
  // nothing again.
  if (row_ + 1 >= PQntuples(result_)) return {};
  ++row_;
  on_row = true;
  return {};
}

// PQclear accepts null, so a reset before the first step is harmless. Bindings stay for the next
// run.
void postgres_statement::reset() {
  PQclear(result_);
  result_ = nullptr;
  row_ = -1;
}

void postgres_statement::clear_bindings() { bound_.clear(); }

int postgres_statement::column_count() const { return result_ ? PQnfields(result_) : 0; }

std::string postgres_statement::column_name(int column) const {
  const char* name = result_ ? PQfname(result_, column) : nullptr;
  return name ? name : "";
}

value postgres_statement::column_value(int column) {
  // Tested first because PQgetvalue gives an empty string for NULL, just as for an empty text.
  if (PQgetisnull(result_, row_, column)) return null_value{};
  std::string_view text(PQgetvalue(result_, row_, column),
                        static_cast<std::size_t>(PQgetlength(result_, row_, column)));
  return postgres_value(PQftype(result_, column), text);
}

}  // namespace store
