/*
 * Reads and changes the users table, with one rule about names shared by looks and changes. Each
 * change builds its parameters and hands them with its SQL to change_if, which counts the rows of
 * that name, applies name_rule and runs the statement, all in one write transaction. expect_name
 * applies the same count and rule on an ordinary connection, so its answer may be out of date by
 * the time a change runs.
 */
#include "tools/admin/users.h"

#include <cstdint>

#include "text/quote.h"
#include "tools/admin/write_transaction.h"

namespace admin {
namespace {

constexpr std::string_view count_named = "SELECT count(*) FROM users WHERE name = ?";

// The failure when `rows` rows named `name` are not as `rule` says.
text::status name_rule(std::string_view name, name_must rule, std::int64_t rows) {
  // With one row named "kim", be_taken succeeds and be_free fails; with none it is the other way
  // round. Two or more rows count as taken.
  if (rule == name_must::be_taken && rows == 0) {
    return text::status::failure("no user named " + text::quoted(name));
  }
  if (rule == name_must::be_free && rows > 0) {
    return text::status::failure("a user named " + text::quoted(name) + " exists already");
  }
  return {};
}

// Runs `change` with `params` in a write transaction that first checks
// whether a row has `name`, and fails unless that is as `rule` says.
text::status change_if(const store::connector& db, std::string_view name, name_must rule,
                       std::string_view change, std::span<const store::param> params) {
  // Each early return below destroys this uncommitted, which rolls back whatever was begun.
  write_transaction transaction;
  if (text::status begun = transaction.begin(db); !begun.ok()) return begun;
  std::int64_t rows = 0;
  store::param named[] = {name};
  if (text::status counted = transaction.read_integer(count_named, named, rows); !counted.ok()) {
    return counted;
  }
  // Must come before the change: an UPDATE or DELETE that matches no row succeeds in SQL, so a
  // missing user would otherwise pass for a change made.
  if (text::status as_needed = name_rule(name, rule, rows); !as_needed.ok()) return as_needed;
  if (text::status changed = transaction.run(change, params); !changed.ok()) return changed;
  return transaction.commit();
}

}  // namespace

text::status list_users(store::database& db, std::vector<user_entry>& out) {
  store::result_set rows;
  if (text::status s = db.query("SELECT name, role FROM users ORDER BY name", rows); !s.ok()) {
    return s;
  }
  // Filled apart from `out`, which keeps its old content if a read fails half way.
  std::vector<user_entry> users;
  while (rows.next()) {
    user_entry user;
    // These point into this turn's `user`, so the row must be read before the move below empties
    // it.
    store::field fields[] = {&user.name, &user.role};
    if (text::status read = rows.read_row(fields); !read.ok()) return read;
    users.push_back(std::move(user));
  }
  if (!rows.failure().ok()) return rows.failure();
  out = std::move(users);
  return {};
}

text::status expect_name(store::database& db, std::string_view name, name_must rule) {
  store::prepared_statement count;
  if (text::status s = db.prepare(count_named, count); !s.ok()) return s;
  std::int64_t rows = 0;
  store::param named[] = {name};
  store::field fields[] = {&rows};
  if (text::status s = count.query_row(named, fields); !s.ok()) return s;
  return name_rule(name, rule, rows);
}

text::status add_user(const store::connector& db, std::string_view name, std::string_view role,
                      std::string_view hash) {
  // In the order of the statement's columns, not of this function's parameters: the hash comes
  // before the role.
  store::param values[] = {name, hash, role};
  return change_if(db, name, name_must::be_free,
                   "INSERT INTO users (name, password, role) VALUES (?, ?, ?)", values);
}

text::status set_password(const store::connector& db, std::string_view name,
                          std::string_view hash) {
  // The placeholder in SET comes before the one in WHERE, so the new value goes first and the name
  // last.
  store::param params[] = {hash, name};
  return change_if(db, name, name_must::be_taken, "UPDATE users SET password = ? WHERE name = ?",
                   params);
}

text::status set_role(const store::connector& db, std::string_view name, std::string_view role) {
  store::param params[] = {role, name};
  return change_if(db, name, name_must::be_taken, "UPDATE users SET role = ? WHERE name = ?",
                   params);
}

text::status remove_user(const store::connector& db, std::string_view name) {
  store::param params[] = {name};
  return change_if(db, name, name_must::be_taken, "DELETE FROM users WHERE name = ?", params);
}

}  // namespace admin
