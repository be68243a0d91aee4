// Content types of static files by file-name extension.
//
// Two sources, ranked: the built-in table of the front end's usual types
// (.html, .css, .js, .png, ...) comes first, so that those answers are the
// same on every host; the host's /etc/mime.types (on Debian, from the
// media-types package) then adds the extensions the built-in table lacks.
// Whatever neither knows is left to content sniffing by the caller.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace frame {

// A map from extension (".css", with its dot) to content type, looked up
// first exactly and then with ASCII letters lower-cased. Read-only use from
// several threads at once is safe.
class mime_table {
 public:
  // Sets the type of `extension`, replacing any earlier one.
  void add(std::string_view extension, std::string_view type);

  // Adds the entries of a text in mime.types form: one "type/subtype ext
  // ext ..." per line, "#" starting a comment, lines without extensions or
  // with a malformed type skipped, a later line winning over an earlier
  // one. A text type without a charset gets "; charset=utf-8", the encoding
  // of the front end's files.
  void add_mime_types_text(std::string_view text);

  // The type of `extension`, or empty when the table has none.
  std::string_view find(std::string_view extension) const;

 private:
  std::map<std::string, std::string, std::less<>> exact_;
  std::map<std::string, std::string, std::less<>> lower_;
};

// The table the file server uses, built from a mime.types text (empty for
// none) with the built-in entries over it.
mime_table make_mime_table(std::string_view host_mime_types);

// The process-wide table: make_mime_table() of /etc/mime.types, read and
// parsed once, at the first call, whichever thread makes it. A file that is
// missing or unreadable adds nothing. The table lives until the process ends.
const mime_table& host_mime_table();

// The extension of a file name: from the last "." of its last segment on
// (".js" for "a/b.min.js", ".keep" for ".keep"), empty without a ".".
std::string_view file_extension(std::string_view name);

// host_mime_table().find(file_extension(name)): empty when neither table
// knows the extension. The view stays valid for the life of the process.
std::string_view content_type_by_extension(std::string_view name);

}  // namespace frame
