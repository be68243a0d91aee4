// The statements' "?" placeholders in PostgreSQL's numbered form.
#pragma once

#include <string>
#include <string_view>

namespace store {

struct numbered_statement {
  std::string text;
  int parameters = 0;  // the highest number the text now uses
};

// `sql` with each placeholder "?" made "$1", "$2", ... in order, and each
// "?NNN" (SQLite's numbered form) made "$NNN". A "?" inside a quoted text
// ('...', E'...' with its backslash escapes, "..." identifiers, $tag$
// quoting) or a comment (-- to the end of the line, /* ... */, nested) is
// left alone; any other "?" is a placeholder, as on SQLite, so PostgreSQL's
// operators of that name cannot be written. Nothing else changes.
numbered_statement number_placeholders(std::string_view sql);

}  // namespace store
