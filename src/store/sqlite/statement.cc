#include "store/sqlite/statement.h"

#include <sqlite3.h>

#include <climits>
#include <string>

#include "store/sqlite/busy_wait.h"
#include "store/sqlite/failure.h"

namespace store {
namespace {

int bind_one(sqlite3_stmt* stmt, int index, std::int64_t value) {
  return sqlite3_bind_int64(stmt, index, value);
}

int bind_one(sqlite3_stmt* stmt, int index, std::string_view text) {
  if (text.size() > INT_MAX) return SQLITE_TOOBIG;
  // A null data pointer would bind NULL; an empty view may carry one.
  const char* bytes = text.data() ? text.data() : "";
  // Bound where it is, not copied: the caller's text outlives the execution,
  // and the statement is cleared of its bindings before the call returns
  // (prepared_statement.cc), so a long text is not held twice.
  return sqlite3_bind_text(stmt, index, bytes, static_cast<int>(text.size()), SQLITE_STATIC);
}

}  // namespace

sqlite_statement::sqlite_statement(sqlite3_stmt* stmt)
    : stmt_(stmt), writes_(sqlite3_stmt_readonly(stmt) == 0) {}

sqlite_statement::~sqlite_statement() {
  sqlite3_finalize(stmt_);
  signal_statement_end();  // a result set's read lock goes with it
}

text::status sqlite_statement::bind(std::span<const param> params) {
  sqlite3_reset(stmt_);
  int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<std::size_t>(expected) != params.size()) {
    return text::status::failure("sql: expected " + std::to_string(expected) + " arguments, got " +
                                 std::to_string(params.size()));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    int rc = std::visit([&](auto value) { return bind_one(stmt_, index, value); }, params[i]);
    if (rc != SQLITE_OK) return sqlite_failure(sqlite3_db_handle(stmt_), rc);
  }
  return {};
}

text::status sqlite_statement::step(bool& on_row) {
  int rc = sqlite3_step(stmt_);
  on_row = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return {};
  return sqlite_failure(sqlite3_db_handle(stmt_), rc);
}

void sqlite_statement::reset() {
  sqlite3_reset(stmt_);
  signal_statement_end();
}

void sqlite_statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int sqlite_statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string sqlite_statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

declared_kind sqlite_statement::kind_of(int column) {
  if (kinds_.empty()) {
    kinds_.resize(static_cast<std::size_t>(column_count()));
    for (std::size_t c = 0; c < kinds_.size(); ++c)
      kinds_[c] = declared_kind_of(stmt_, static_cast<int>(c));
  }
  return kinds_[static_cast<std::size_t>(column)];
}

value sqlite_statement::column_value(int column) {
  return sqlite_column_value(stmt_, column, kind_of(column));
}

bool sqlite_statement::read_directly(int column, const field& f) {
  if (kind_of(column) != declared_kind::other) return false;
  int storage = sqlite3_column_type(stmt_, column);
  if (auto* integer = std::get_if<std::int64_t*>(&f); integer && storage == SQLITE_INTEGER) {
    **integer = sqlite3_column_int64(stmt_, column);
    return true;
  }
  auto* text = std::get_if<std::string*>(&f);
  if (text == nullptr || storage != SQLITE_TEXT) return false;
  // The length is asked for after the pointer, so no conversion intervenes.
  const unsigned char* bytes = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (bytes == nullptr || size == 0) {
    (*text)->clear();
  } else {
    (*text)->assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  }
  return true;
}

}  // namespace store
