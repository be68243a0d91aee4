// tally-admin's command line: each command with its operands and options,
// and the texts of the lines it refuses.
#include "tools/admin/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace admin {
namespace {

// Takes the words by value so that a braced row of string_views can be handed over as it stands.
// The views point at string literals, which outlive the call. The whole status comes back because
// the accepting tests ask for ok() while the refusals compare text().
text::status parse(std::vector<std::string_view> args, invocation& out) {
  return parse_arguments(args, out);
}

// Each row states all three operand fields, with "" for those its command leaves alone. An operand
// stored in the wrong place therefore fails twice: for "backup copy.db", a parser that filled name
// would miss file and also break the empty name.
TEST(parse_arguments, ReadsEachCommandWithItsOperands) {
  struct {
    std::vector<std::string_view> args;
    command what;
    std::string name, role, file;
  } cases[] = {
      {{"users", "list"}, command::users_list, "", "", ""},
      {{"users", "add", "kim", "player"}, command::users_add, "kim", "player", ""},
      {{"users", "set-password", "kim"}, command::users_set_password, "kim", "", ""},
      {{"users", "set-role", "kim", "admin"}, command::users_set_role, "kim", "admin", ""},
      {{"users", "remove", "kim"}, command::users_remove, "kim", "", ""},
      {{"backup", "copy.db"}, command::backup, "", "", "copy.db"},
      {{"check"}, command::check, "", "", ""},
      // An empty operand is one; its rules are the command's to apply.
      {{"users", "add", "", "player"}, command::users_add, "", "player", ""},
      // After "--", what looks like an option is an operand.
      {{"users", "remove", "--", "--kim"}, command::users_remove, "--kim", "", ""},
      {{"backup", "-"}, command::backup, "", "", "-"},
  };
  for (const auto& c : cases) {
    // A fresh invocation for each row keeps values left by the row before from satisfying the
    // checks, and lets the defaults be seen.
    invocation call;
    ASSERT_TRUE(parse(c.args, call).ok()) << c.args[0];
    EXPECT_EQ(call.what, c.what);
    EXPECT_EQ(call.name, c.name);
    EXPECT_EQ(call.role, c.role);
    EXPECT_EQ(call.file, c.file);
    // No row here names a database, so the default path has to stand and database_named has to
    // stay false. The flag tells a default path from one that was given.
    EXPECT_EQ(call.database, "database/data.db");
    EXPECT_FALSE(call.database_named);
  }
}

// In the first row "/srv/t.db" must be consumed as the option's value. Were it left among the
// operands, it would come before "check" and be read as the command.
TEST(parse_arguments, TakesTheDatabaseAnywhereInEitherForm) {
  const std::vector<std::string_view> lines[] = {
      {"--database", "/srv/t.db", "check"},
      {"--database=/srv/t.db", "check"},
      {"check", "--database", "/srv/t.db"},
  };
  for (const auto& args : lines) {
    invocation call;
    ASSERT_TRUE(parse(args, call).ok()) << args[0];
    EXPECT_EQ(call.what, command::check);
    EXPECT_EQ(call.database, "/srv/t.db");
    EXPECT_TRUE(call.database_named);
  }
}

// Without --format the result is csv, as the first two rows show. In the third, "json" belongs to
// the option, which leaves "history" as the table although it is the fourth word.
TEST(parse_arguments, ExportTakesATableAndAFormat) {
  struct {
    std::vector<std::string_view> args;
    exported_table table;
    export_format format;
  } cases[] = {
      {{"export", "activities"}, exported_table::activities, export_format::csv},
      {{"export", "history"}, exported_table::history, export_format::csv},
      {{"export", "--format", "json", "history"}, exported_table::history, export_format::json},
      {{"export", "activities", "--format=csv"}, exported_table::activities, export_format::csv},
  };
  for (const auto& c : cases) {
    invocation call;
    ASSERT_TRUE(parse(c.args, call).ok()) << c.args[1];
    EXPECT_EQ(call.what, command::export_table);
    EXPECT_EQ(call.table, c.table);
    EXPECT_EQ(call.format, c.format);
  }
}

TEST(parse_arguments, BackupReplacesOnlyWhenAsked) {
  const std::pair<std::vector<std::string_view>, bool> cases[] = {
      {{"backup", "copy.db"}, false},
      {{"backup", "--replace", "copy.db"}, true},
      {{"backup", "copy.db", "--replace"}, true},
      {{"backup", "--", "--replace"}, false},  // a file of that name
  };
  // The message prints args[1] because args[0] is "backup" in every row. The last row expects
  // false: after "--" the word "--replace" is an operand and must not set the flag.
  for (const auto& [args, replace] : cases) {
    invocation call;
    ASSERT_TRUE(parse(args, call).ok()) << args[1];
    EXPECT_EQ(call.what, command::backup);
    EXPECT_EQ(call.replace, replace) << args[1];
  }
}

// Help is accepted even where the rest of the line would be refused: "frob" alone is an unknown
// command and "users add" lacks its operands, yet with -h or --help both parse as command::help.
TEST(parse_arguments, HelpWinsOverEverythingElse) {
  const std::vector<std::string_view> lines[] = {
      {"--help"}, {"-h"}, {"help"}, {"users", "add", "--help"}, {"frob", "-h"}};
  for (const auto& args : lines) {
    invocation call;
    ASSERT_TRUE(parse(args, call).ok()) << args[0];
    EXPECT_EQ(call.what, command::help);
  }
}

// Texts are compared whole, so a change of wording in the parser needs the same change here. The
// two --database rows share one text: nothing after the option and nothing after its "=" both
// count as a missing value.
TEST(parse_arguments, RefusesWhatItCannotRunWithAReason) {
  struct {
    std::vector<std::string_view> args;
    std::string_view text;
  } cases[] = {
      {{}, "no command given"},
      {{"frob"}, R"(unknown command "frob")"},
      {{"users"}, "users needs a command: list, add, set-password, set-role or remove"},
      {{"users", "rename", "kim"}, R"(unknown users command "rename")"},
      {{"users", "add", "kim"}, "usage: tally-admin users add NAME ROLE"},
      {{"users", "list", "extra"}, "usage: tally-admin users list"},
      {{"users", "remove"}, "usage: tally-admin users remove NAME"},
      {{"backup"}, "usage: tally-admin backup [--replace] FILE"},
      {{"check", "--replace"}, "--replace goes with backup"},
      {{"export"}, "usage: tally-admin export [--format csv|json] activities|history"},
      {{"export", "users"}, R"(export knows the tables activities and history, not "users")"},
      {{"export", "--format", "xml", "history"}, R"(--format is csv or json, not "xml")"},
      {{"check", "--format", "json"}, "--format goes with export"},
      {{"check", "--database"}, "--database needs a value"},
      {{"check", "--database="}, "--database needs a value"},
      {{"check", "--verbose"}, R"(unknown option "--verbose")"},
  };
  for (const auto& c : cases) {
    invocation call;
    // The empty command line has no args[0] to print, hence the test before indexing. EXPECT
    // instead of ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(parse(c.args, call).text(), c.text) << (c.args.empty() ? "" : c.args[0]);
  }
}

}  // namespace
}  // namespace admin
