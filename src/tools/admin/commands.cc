/*
 * Runs one command and turns its outcome into an exit status and a line of text. run_command first
 * asks refusal whether the file may be worked on, then hands the invocation to one handler. A
 * handler opens the file through existing_file, except backup, which passes the path on, and ends
 * in failed or done. The two handlers that set a password look the name up before asking for one,
 * then hash it, then write. Nothing is shared between handlers but the invocation.
 */
#include "tools/admin/commands.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "password/password.h"
#include "store/database.h"
#include "store/sqlite/connection.h"
#include "text/quote.h"
#include "tools/admin/backup.h"
#include "tools/admin/check.h"
#include "tools/admin/database_file.h"
#include "tools/admin/export.h"
#include "tools/admin/new_password.h"
#include "tools/admin/user_text.h"
#include "tools/admin/users.h"

namespace admin {
namespace {

// Returns 1 so that a handler can print and leave in one expression; check calls it once a problem
// just for the printing.
int failed(const text::status& failure) {
  std::fprintf(stderr, "tally-admin: %s\n", failure.text().c_str());
  return 1;
}

int done(const std::string& line) {
  std::printf("%s\n", line.c_str());
  return 0;
}

// What the command does with the database file.
file_use use_of(command what) {
  switch (what) {
    case command::users_list:
    // A backup only reads the file named by call.database; the file it writes is claimed
    // separately, by backup_target.
    case command::backup:
    case command::export_table:
    case command::check:
    case command::help:
      return file_use::read;
    case command::users_add:
    case command::users_set_password:
    case command::users_set_role:
    case command::users_remove:
      break;
  }
  // A value that matches no case also lands here, and so gets the stricter check that the file can
  // be written.
  return file_use::write;
}

// Why the command must not work on the file, if it must not.
text::status refusal(const invocation& call) {
  const char* url = std::getenv("TALLY_DATABASE_URL");
  // A variable set to the empty string counts as unset, and --database overrides even a set one.
  if (url != nullptr && *url != '\0' && !call.database_named) {
    return text::status::failure(
        "TALLY_DATABASE_URL is set, so the service keeps its data in PostgreSQL, which "
        "tally-admin does not manage: there, add users with psql as README.md shows, back up "
        "with pg_dump, and check with psql; --database names a SQLite file to work on anyway");
  }
  return check_database_file(call.database, use_of(call.what));
}

// Connections to the file that never make one (it may go away meanwhile),
// and that leave no log behind that they made.
std::unique_ptr<store::sqlite_connector> existing_file(const std::string& path) {
  // The caller owns the connector. With missing_file::refuse, a file deleted after refusal looked
  // at it gives a failure, not a new empty database.
  return std::make_unique<store::sqlite_connector>(path, store::missing_file::refuse,
                                                   store::log_on_close::fold);
}

// The hash of a new password read from standard input.
text::status new_password_hash(std::string& hash) {
  std::string password;
  if (text::status read = read_new_password(password); !read.ok()) return read;
  return password::hash_password(password, hash);
}

// Looks before a password is asked for, so that nobody types one in vain.
text::status expect_user(const std::string& path, const std::string& name, name_must rule) {
  // The database object lives for this call only, so it is gone before the operator starts typing
  // a password.
  store::database db(existing_file(path));
  return expect_name(db, name, rule);
}

int list(const invocation& call) {
  store::database db(existing_file(call.database));
  std::vector<user_entry> users;
  if (text::status listed = list_users(db, users); !listed.ok()) return failed(listed);
  for (const user_entry& user : users) {
    std::printf("%s\t%s\n", as_listed(user.name).c_str(), as_listed(user.role).c_str());
  }
  return 0;
}

int add(const invocation& call) {
  // Both rules are evaluated, but the name's failure is reported first, and one bad argument is
  // enough to stop before the file is opened.
  for (const text::status& rule : {check_user_name(call.name), check_role(call.role)}) {
    if (!rule.ok()) return failed(rule);
  }
  if (text::status free = expect_user(call.database, call.name, name_must::be_free); !free.ok()) {
    return failed(free);
  }
  std::string hash;
  if (text::status made = new_password_hash(hash); !made.ok()) return failed(made);
  // The earlier look at the name holds no lock while the password is typed, so the name may be
  // taken by now; this status, not that look, decides whether the user was added.
  if (text::status added = add_user(*existing_file(call.database), call.name, call.role, hash);
      !added.ok()) {
    return failed(added);
  }
  return done("added " + text::quoted(call.name) + " as " + text::quoted(call.role));
}

int change_password(const invocation& call) {
  if (text::status known = expect_user(call.database, call.name, name_must::be_taken);
      !known.ok()) {
    return failed(known);
  }
  std::string hash;
  if (text::status made = new_password_hash(hash); !made.ok()) return failed(made);
  if (text::status set = set_password(*existing_file(call.database), call.name, hash); !set.ok()) {
    return failed(set);
  }
  return done("changed the password of " + text::quoted(call.name));
}

int change_role(const invocation& call) {
  if (text::status rule = check_role(call.role); !rule.ok()) return failed(rule);
  if (text::status set = set_role(*existing_file(call.database), call.name, call.role); !set.ok()) {
    return failed(set);
  }
  return done(text::quoted(call.name) + " is now " + text::quoted(call.role));
}

int remove(const invocation& call) {
  if (text::status removed = remove_user(*existing_file(call.database), call.name); !removed.ok()) {
    return failed(removed);
  }
  return done("removed " + text::quoted(call.name));
}

int backup(const invocation& call) {
  backup_report report;
  existing_target existing = call.replace ? existing_target::replace : existing_target::refuse;
  if (text::status copied = backup_database(call.database, call.file, existing, report);
      !copied.ok()) {
    return failed(copied);
  }
  return done("copied " + text::quoted(call.database) + " to " + text::quoted(call.file) + " (" +
              std::to_string(report.pages) + " pages)");
}

int export_to_output(const invocation& call) {
  store::database db(existing_file(call.database));
  if (text::status exported = export_table(db, call.table, call.format, std::cout);
      !exported.ok()) {
    return failed(exported);
  }
  // Output may still sit in the stream's buffer when export_table returns. Without this flush, a
  // full disk could cut the export short and the command would still exit with 0.
  if (!std::cout.flush()) return failed(text::status::failure("cannot write standard output"));
  return 0;
}

int check(const invocation& call) {
  store::database db(existing_file(call.database));
  std::vector<std::string> problems = find_problems(db);
  // Each problem gets its own line on standard error; "ok" goes to standard output only when there
  // is none.
  for (const std::string& problem : problems) failed(text::status::failure(problem));
  if (!problems.empty()) return 1;
  return done("ok");
}

}  // namespace

int run_command(const invocation& call) {
  if (text::status refused = refusal(call); !refused.ok()) return failed(refused);
  switch (call.what) {
    case command::users_list:
      return list(call);
    case command::users_add:
      return add(call);
    case command::users_set_password:
      return change_password(call);
    case command::users_set_role:
      return change_role(call);
    case command::users_remove:
      return remove(call);
    case command::backup:
      return backup(call);
    case command::export_table:
      return export_to_output(call);
    case command::check:
      return check(call);
    case command::help:
      break;
  }
  // Reached for help, which the caller is expected to handle itself; 2 keeps it apart from a
  // command that failed with 1.
  return 2;
}

}  // namespace admin
