/*
 * Keeps one connection open from BEGIN IMMEDIATE to COMMIT or ROLLBACK. All statements, those
 * three included, go through start, which compiles, binds and takes the first step; run then steps
 * to the end, while read_integer reads the row it stands on. begin must succeed before any other
 * call, as start uses the connection unchecked.
 */
#include "tools/admin/write_transaction.h"

#include "store/scan.h"

namespace admin {

write_transaction::~write_transaction() {
  // A destructor has nobody to tell of a failed rollback; the connection
  // closes right after it, and closing ends the transaction all the same.
  if (connection_ && !committed_) (void)run("ROLLBACK", {});
}

text::status write_transaction::begin(const store::connector& source) {
  std::unique_ptr<store::connection> opened;
  if (text::status open = source.open(opened); !open.ok()) return open;
  // Stored before BEGIN runs, because run works on connection_.
  connection_ = std::move(opened);
  if (text::status begun = run("BEGIN IMMEDIATE", {}); !begun.ok()) {
    connection_.reset();  // nothing to roll back
    return begun;
  }
  return {};
}

// Hands the statement back through `out`, so that the caller can read its current row or step
// further; `on_row` says whether there is one.
text::status write_transaction::start(std::string_view sql, std::span<const store::param> params,
                                      std::unique_ptr<store::statement>& out, bool& on_row) {
  if (text::status compiled = connection_->compile(sql, out); !compiled.ok()) return compiled;
  if (text::status bound = out->bind(params); !bound.ok()) return bound;
  return out->step(on_row);
}

text::status write_transaction::run(std::string_view sql, std::span<const store::param> params) {
  std::unique_ptr<store::statement> stmt;
  bool on_row = false;
  text::status stepped = start(sql, params, stmt, on_row);
  while (stepped.ok() && on_row) stepped = stmt->step(on_row);
  return stepped;
}

text::status write_transaction::read_integer(std::string_view sql,
                                             std::span<const store::param> params,
                                             std::int64_t& out) {
  std::unique_ptr<store::statement> stmt;
  bool on_row = false;
  if (text::status stepped = start(sql, params, stmt, on_row); !stepped.ok()) return stepped;
  if (!on_row) return text::status::failure(std::string(store::no_rows_text));
  store::field fields[] = {&out};
  return store::read_row(*stmt, fields);
}

text::status write_transaction::commit() {
  text::status done = run("COMMIT", {});
  // Stays false when COMMIT fails, and the destructor then sends ROLLBACK.
  committed_ = done.ok();
  return done;
}

}  // namespace admin
