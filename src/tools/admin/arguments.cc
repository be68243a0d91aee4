/*
 * Parses the command line in two passes. The first splits the arguments into options, kept aside
 * unchecked, and plain words; the second matches the words against a table of command forms and
 * stores the operands through pointers to members. Only then are --replace and --format checked,
 * because whether they are allowed depends on the command found. The first failure ends the parse
 * and its text goes back to the caller.
 */
#include "tools/admin/arguments.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "text/quote.h"

namespace admin {

const std::string_view usage = R"(usage: tally-admin [--database PATH] COMMAND

Works on the service's SQLite file, ./database/data.db, or on PATH; never
makes a database file that is not there.

  users list                    each user's name and role, tab-separated
  users add NAME ROLE           adds a user, with a password read as below
  users set-password NAME       replaces a user's password, read as below
  users set-role NAME ROLE      changes a user's role
  users remove NAME             removes a user (their history stays)
  backup [--replace] FILE       writes a consistent copy of the database to
                                the new file FILE, also while the service
                                runs; an existing FILE is refused, unless
                                --replace is given and FILE is an older
                                copy: an SQLite database that nothing uses
  export [--format csv|json] activities|history
                                the catalogue, or the history with each
                                activity's name, on standard output; in CSV
                                a text that begins with = + - @, a tab or a
                                carriage return gets a ' before it, so that
                                a spreadsheet shows it and runs nothing
  check                         the file's integrity and the tables and
                                columns the service reads: "ok" when sound,
                                else each problem on standard error

A password is typed twice at a terminal, without echo, or read as one line
of standard input. Exit status: 0 done, 1 failed, 2 a wrong command line.
)";

namespace {

// The commands and the operands each takes, in order. No command's words
// begin another's.
struct command_form {
  // Compared word by word with the start of the command line; what follows them are operands.
  std::vector<std::string_view> words;
  command what;
  // The field that receives each operand, by position. The length of this list is also the exact
  // number of operands the command accepts.
  std::vector<std::string invocation::*> operands;
  std::string_view synopsis;  // for the failure text
};

// A placeholder operand: export reads its table from it.
std::string invocation::*const table_operand = nullptr;

// A new command needs only a row here, unless an operand is to be checked or converted while
// parsing, as export's table is; plain operands are stored unchecked.
const command_form command_forms[] = {
    {{"users", "list"}, command::users_list, {}, "users list"},
    {{"users", "add"},
     command::users_add,
     {&invocation::name, &invocation::role},
     "users add NAME ROLE"},
    {{"users", "set-password"},
     command::users_set_password,
     {&invocation::name},
     "users set-password NAME"},
    {{"users", "set-role"},
     command::users_set_role,
     {&invocation::name, &invocation::role},
     "users set-role NAME ROLE"},
    {{"users", "remove"}, command::users_remove, {&invocation::name}, "users remove NAME"},
    {{"backup"}, command::backup, {&invocation::file}, "backup [--replace] FILE"},
    {{"export"},
     command::export_table,
     {table_operand},
     "export [--format csv|json] activities|history"},
    {{"check"}, command::check, {}, "check"},
    {{"help"}, command::help, {}, "help"},
};

// The options as given, before they are checked against the command.
struct options {
  // Unset means the option was not given, which leaves the default of the invocation in place.
  std::optional<std::string> database;
  std::optional<std::string> format;
  bool replace = false;
  bool help = false;
};

// Takes the option at args[i] (and its value, which may be the next
// argument), moving i past what it took.
text::status take_option(std::span<const std::string_view> args, std::size_t& i, options& out) {
  std::string_view arg = args[i];
  if (arg == "--help" || arg == "-h") {
    out.help = true;
    return {};
  }
  if (arg == "--replace") {
    out.replace = true;
    return {};
  }
  // Without "=" find gives npos and the name is the whole argument. "--format=json" gives the name
  // "--format", and the longer argument shows below that a value is attached.
  std::string_view name = arg.substr(0, arg.find('='));
  std::optional<std::string>* slot = name == "--database" ? &out.database
                                     : name == "--format" ? &out.format
                                                          : nullptr;
  // The flags above match only as whole arguments, so "--replace=yes" also ends here.
  if (slot == nullptr) return text::status::failure("unknown option " + text::quoted(arg));
  // An attached value comes first; otherwise the next argument is taken whatever it looks like, so
  // "--database -- check" names a file called "--". The increment keeps the caller's loop from
  // reading the value again as a word.
  if (name.size() < arg.size()) {
    *slot = std::string(arg.substr(name.size() + 1));
  } else if (i + 1 < args.size()) {
    *slot = std::string(args[++i]);
  }
  // "--database=" gives an empty string, which is refused like a missing value.
  if (!*slot || (*slot)->empty()) {
    return text::status::failure(std::string(name) + " needs a value");
  }
  return {};
}

// The command form whose words begin `words`, if any.
const command_form* form_of(const std::vector<std::string_view>& words) {
  // At most one form can match, as no form's words begin another's, so the order of the table does
  // not matter. The pointer returned stays valid, since the table is static.
  for (const command_form& form : command_forms) {
    // The size is tested first because std::equal reads as many words as the form has, without a
    // bound of its own.
    if (words.size() >= form.words.size() &&
        std::equal(form.words.begin(), form.words.end(), words.begin())) {
      return &form;
    }
  }
  return nullptr;
}

// Called only once no form has matched, so a second word after "users" is known to be the wrong
// one and is the one to name.
text::status unknown_command(const std::vector<std::string_view>& words) {
  if (words.empty()) return text::status::failure("no command given");
  if (words[0] == "users" && words.size() > 1) {
    return text::status::failure("unknown users command " + text::quoted(words[1]));
  }
  if (words[0] == "users")
    return text::status::failure(
        "users needs a command: list, add, "
        "set-password, set-role or remove");
  return text::status::failure("unknown command " + text::quoted(words[0]));
}

text::status read_export_table(std::string_view word, invocation& out) {
  if (word == "activities") {
    out.table = exported_table::activities;
  } else if (word == "history") {
    out.table = exported_table::history;
  } else {
    return text::status::failure("export knows the tables activities and history, not " +
                                 text::quoted(word));
  }
  return {};
}

// Needs out.what to be set already. The command is checked before the value, so "users list
// --format xml" is told that --format goes with export, not that xml is unknown.
text::status read_format(const std::optional<std::string>& format, invocation& out) {
  if (!format) return {};
  if (out.what != command::export_table) return text::status::failure("--format goes with export");
  if (*format == "csv") {
    out.format = export_format::csv;
  } else if (*format == "json") {
    out.format = export_format::json;
  } else {
    return text::status::failure("--format is csv or json, not " + text::quoted(*format));
  }
  return {};
}

// Fills in the command of `words` and its operands.
text::status read_command(const std::vector<std::string_view>& words, invocation& out) {
  const command_form* form = form_of(words);
  if (form == nullptr) return unknown_command(words);
  out.what = form->what;
  // A view into `words`, not a copy: it is empty when nothing follows the command.
  std::span<const std::string_view> operands(words.begin() + form->words.size(), words.end());
  // Too many operands fail as too few do: "users add ann" has one where the form lists two, and
  // gets the synopsis as its answer.
  if (operands.size() != form->operands.size()) {
    return text::status::failure("usage: tally-admin " + std::string(form->synopsis));
  }
  for (std::size_t i = 0; i < operands.size(); ++i) {
    // The null placeholder has no field behind it, so it must be caught before the branch below,
    // where using it would be undefined behaviour.
    if (form->operands[i] == table_operand) {
      if (text::status read = read_export_table(operands[i], out); !read.ok()) return read;
    } else {
      out.*(form->operands[i]) = operands[i];
    }
  }
  return {};
}

}  // namespace

text::status parse_arguments(std::span<const std::string_view> args, invocation& out) {
  // Clears what an earlier parse left in `out`, so that fields this command line does not mention
  // hold their defaults.
  out = invocation{};
  options given;
  std::vector<std::string_view> words;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Only the first "--" is dropped; a later one is an ordinary word. A lone "-" is a word too,
    // as the next test asks for more than one character.
    if (!options_ended && args[i] == "--") {
      options_ended = true;
    } else if (!options_ended && args[i].size() > 1 && args[i][0] == '-') {
      if (text::status taken = take_option(args, i, given); !taken.ok()) return taken;
    } else {
      words.push_back(args[i]);
    }
  }
  // Tested before the words are read, so "users add --help" does not fail for its missing
  // operands.
  if (given.help) {
    out.what = command::help;
    return {};
  }
  // Must precede the option checks below, which read the command from out.what.
  if (text::status read = read_command(words, out); !read.ok()) return read;
  // The flag tells a path that was given from the default, even when both are the same text.
  if (given.database) {
    out.database = *given.database;
    out.database_named = true;
  }
  if (given.replace && out.what != command::backup) {
    return text::status::failure("--replace goes with backup");
  }
  out.replace = given.replace;
  return read_format(given.format, out);
}

}  // namespace admin
