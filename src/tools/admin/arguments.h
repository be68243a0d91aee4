// The command line of tally-admin: which command, on which database file,
// with which operands. Pure functions; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "text/status.h"

namespace admin {

// The service's own database, relative to the working directory.
inline constexpr std::string_view default_database = "database/data.db";

enum class command {
  help,
  users_list,
  users_add,
  users_set_password,
  users_set_role,
  users_remove,
  backup,
  export_table,
  check,
};

enum class export_format { csv, json };
enum class exported_table { activities, history };

struct invocation {
  command what = command::help;
  std::string database{default_database};
  bool database_named = false;  // --database was given
  std::string name;             // users add, set-password, set-role, remove
  std::string role;             // users add, set-role
  std::string file;             // backup
  bool replace = false;         // backup: --replace was given
  exported_table table = exported_table::activities;
  export_format format = export_format::csv;
};

// Reads the arguments that follow the program's name. Options may stand
// anywhere, as "--database PATH" or "--database=PATH"; "--" ends them, so
// that an operand may begin with "-". "--help" (or "-h", or the command
// "help") wins over everything else. Fails, leaving `out` unspecified, with
// a text that says what is wrong, e.g. `unknown command "frob"` or
// "users add takes NAME ROLE".
text::status parse_arguments(std::span<const std::string_view> args, invocation& out);

// What --help prints: the synopsis of every command.
extern const std::string_view usage;

}  // namespace admin
