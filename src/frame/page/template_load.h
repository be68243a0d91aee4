// Loading the page templates: every entry directly in one directory, parsed
// into one fresh template set.
#pragma once

#include <string>
#include <string_view>

#include "frame/page/template_set.h"
#include "text/status.h"

namespace frame {

// What loading gives: the set, or the failure that stopped it.
struct template_load {
  template_set set;     // complete only when `status` is a success
  text::status status;  // success, or the failure that stopped loading
};

// Lists the names directly in `directory` (every entry, hidden names that
// begin with "." included; not "." and ".."), sorts them in byte order, and
// parses each file's whole text into a new set under its base name, in that
// order. Paths in messages are `directory` + "/" + name.
//
// Failures, the first of which ends the loading:
//  - no names, which includes a directory that is missing or cannot be
//    listed: "template: pattern matches no files: `<pattern_text>`", where
//    `pattern_text` is the pattern the caller means by `directory` (such as
//    "frontend/*");
//  - an entry that cannot be opened or read, such as a subdirectory:
//    "open <path>: <reason>" or "read <path>: <reason>", with the system's
//    reason, first letter lower-cased ("read frontend/sub: is a directory");
//  - a text that does not parse: the parse error (template_set::parse).
// Reads the file system as it is at the moment of the call. Safe to call from
// several threads at once.
template_load load_templates(std::string_view directory, std::string_view pattern_text);

}  // namespace frame
