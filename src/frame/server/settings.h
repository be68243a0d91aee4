// The program's settings for the frame: the names, paths and port that make
// the frame serve this program and not another. The program names each value
// once, in its main; the frame has none of its own.
#pragma once

#include <string_view>

namespace frame {

struct settings {
  std::string_view program;             // "tally": names the program in its messages
  std::string_view tag;                 // "TALLY": heads console lines, as "[TALLY] "
  std::string_view run_mode_variable;   // "TALLY_MODE"
  std::string_view body_limit_variable; // "TALLY_MAX_BODY_BYTES": the largest request body, if any
  std::string_view listen_host;         // "0.0.0.0": all IPv4 (and, where possible, IPv6) addresses
  unsigned short port;                  // 8080
  std::string_view static_directory;    // "./frontend": the files served under the prefix
  std::string_view static_url_prefix;   // "/frontend"
  std::string_view template_directory;  // "frontend": where page templates are read
  std::string_view template_pattern;    // "frontend/*": which of its files are templates
};

// Gives the frame its settings: the console tag, the static files' directory
// and prefix, the run mode, read from the run-mode variable, and the limit on
// request bodies (body_limit.h), read from its variable: unset or empty, no
// limit. An unknown run mode, or a limit that is no whole number of bytes
// above 0, is a fatal start-up failure (fatal.h). Call once, first thing in
// main, before any other thread exists; the views must stay valid for the
// life of the process.
void apply_settings(const settings& given);

}  // namespace frame
