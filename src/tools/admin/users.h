// The users table as tally-admin keeps it, on a database the service may be
// using at the same moment. The service only reads the table (at login, by
// name); these are its only writers. Names are unique: the shipped schema
// has no index that says so, so each change checks inside the write
// transaction that makes it (write_transaction.h), and two administrators
// adding the same name at once cannot both succeed. Passwords arrive as hash
// strings only. Failure texts are the engine's ("no such table: users") or
// name the user, e.g. `no user named "kim"`. Thread-safe as the store is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"
#include "store/database.h"
#include "text/status.h"

namespace admin {

struct user_entry {
  std::string name;
  std::string role;
};

// Every user's name and role, ordered by name; never a password.
text::status list_users(store::database& db, std::vector<user_entry>& out);

// What a change needs of the name it is given.
enum class name_must { be_free, be_taken };

// Fails unless the rows named `name` are as `rule` says, with the texts of
// the changes below: for a look before a change (whether to ask for a
// password at all), which the change itself repeats.
text::status expect_name(store::database& db, std::string_view name, name_must rule);

// Adds the user `name` with `role` and the stored password `hash`; fails
// with `a user named "kim" exists already` when a row has the name.
text::status add_user(const store::connector& db, std::string_view name, std::string_view role,
                      std::string_view hash);

// The changes below fail with `no user named "kim"` when no row has the
// name, and otherwise change every row that has it.
text::status set_password(const store::connector& db, std::string_view name, std::string_view hash);
text::status set_role(const store::connector& db, std::string_view name, std::string_view role);
// Removes the user; the history keeps their completions, under their key.
text::status remove_user(const store::connector& db, std::string_view name);

}  // namespace admin
