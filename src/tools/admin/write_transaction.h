// A write transaction on a connection of its own, for changes whose checks
// must still hold when they are made ("no user has this name yet").
//
// It begins with BEGIN IMMEDIATE, so it holds the database's write lock from
// its first statement: nothing another connection or process writes can
// fall between what it reads and what it writes. Waiting for the lock, and
// every statement, go as on the store's connections (the connector's
// settings, a 5 s wait for a lock). Destroyed before commit() succeeded, it
// rolls back. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "store/connection.h"
#include "store/database.h"
#include "text/status.h"

namespace admin {

class write_transaction {
 public:
  write_transaction() = default;
  ~write_transaction();
  write_transaction(const write_transaction&) = delete;
  write_transaction& operator=(const write_transaction&) = delete;

  // Opens a connection from `source` and begins; fails with the engine's
  // text (the open's, or "database is locked" after the wait). Call once.
  text::status begin(const store::connector& source);
  // Runs the one statement `sql` with `params` to its end.
  text::status run(std::string_view sql, std::span<const store::param> params);
  // Runs the query `sql`, whose first row's only column is an integer (a
  // count), and reads that into `out`.
  text::status read_integer(std::string_view sql, std::span<const store::param> params,
                            std::int64_t& out);
  // Makes the changes durable and visible; fails with the engine's text, the
  // transaction then rolling back when destroyed.
  text::status commit();

 private:
  text::status start(std::string_view sql, std::span<const store::param> params,
                     std::unique_ptr<store::statement>& out, bool& on_row);

  std::unique_ptr<store::connection> connection_;
  bool committed_ = false;
};

}  // namespace admin
