// Running the tools built beside the service (tally-passwd, tally-admin) to
// their end, as a shell or a person at a terminal would: with arguments, a
// working directory, an environment of PATH alone plus what a test names
// (and the sanitizers' options the tests were given), and standard input
// either a file of given bytes or a pseudo-terminal a test types into.
// Each object is driven from one thread; separate runs may go on threads of
// their own at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

#ifndef TALLY_ADMIN
#error "TALLY_ADMIN must name the built tally-admin"
#endif

namespace tally::blackbox {

// A fresh temporary directory prepared as a working directory, with
// ./database as `db` says (see prepare_workdir).
result<temporary_directory> prepared_workdir(const database_fixture& db);

// How a run went.
struct tool_run {
  int exit_code = -1;  // the exit status, or -1 when a signal ended it
  std::string ending;  // "exited with status 1", "killed by signal 2"
  std::string stdout_text;
  std::string stderr_text;  // on a terminal: empty (see terminal_session)
};

struct tool_options {
  std::filesystem::path workdir = ".";
  std::string input = {};  // standard input: a file holding these bytes
  // Standard input: this descriptor (a pipe's reading end, say) in place of
  // `input`, when not negative. The caller keeps it and closes it.
  int input_descriptor = -1;
  // "NAME=value" entries beyond PATH and the sanitizers' options.
  std::vector<std::string> environment = {};
  std::chrono::milliseconds timeout = 20s;
};

// Runs `binary` with `args` until it ends; fails when it cannot be started
// or still runs after the timeout (it is then killed).
result<tool_run> run_tool(const std::string& binary, const std::vector<std::string>& args,
                          const tool_options& options = {});

// `binary` run with standard input, output and error on the slave side of a
// pseudo-terminal that is its controlling terminal (so the terminal's
// interrupt character sends it SIGINT), with the terminal's usual settings
// (echo on, lines edited, CR LF for each line feed written). Destruction
// kills the tool if it still runs.
class terminal_session {
 public:
  static result<terminal_session> start(const std::string& binary,
                                        const std::vector<std::string>& args,
                                        const std::filesystem::path& workdir);
  terminal_session(terminal_session&& other) noexcept;
  terminal_session& operator=(terminal_session&&) = delete;
  terminal_session(const terminal_session&) = delete;
  terminal_session& operator=(const terminal_session&) = delete;
  ~terminal_session();

  // Waits until the terminal has shown `text` since the previous wait (or
  // the start); fails with what it did show when `timeout` passes or the
  // tool ends first.
  status await(std::string_view text, std::chrono::milliseconds timeout = 10s);
  // Types `keys` at the terminal.
  status type(std::string_view keys);
  // Reads what the terminal shows until the tool ends, and reaps it. The
  // run's standard output is all the terminal showed.
  result<tool_run> finish(std::chrono::milliseconds timeout = 10s);
  // Whether the terminal echoes typing now (its settings as the tool left
  // them, once finish() has returned).
  bool echoes() const;

 private:
  terminal_session(pid_t pid, int master, int slave) : pid_(pid), master_(master), slave_(slave) {}
  // Reads what arrives within `wait`; false once the tool's side is closed.
  bool read_some(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open, to read the terminal's settings
  std::string shown_;
  std::size_t awaited_ = 0;  // shown_ up to here has been awaited
};

}  // namespace tally::blackbox
