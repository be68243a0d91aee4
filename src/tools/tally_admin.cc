// tally-admin: the service's operator's tool for its SQLite file, used from
// outside the service, also while it runs: users and their passwords, a
// consistent backup, an export for spreadsheets, and a check of what the
// service needs of the file. `tally-admin --help` lists the commands.
#include <cstdio>
#include <string_view>
#include <vector>

#include "tools/admin/arguments.h"
#include "tools/admin/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  admin::invocation call;
  if (text::status parsed = admin::parse_arguments(args, call); !parsed.ok()) {
    std::fprintf(stderr, "tally-admin: %s\nTry 'tally-admin --help' for every command.\n",
                 parsed.text().c_str());
    return 2;
  }
  if (call.what == admin::command::help) {
    std::fwrite(admin::usage.data(), 1, admin::usage.size(), stdout);
    return 0;
  }
  return admin::run_command(call);
}
