// A file written under a temporary name in its target's directory and put
// in the target's place only once complete, so that the target holds either
// what it held before (or nothing) or the whole new file, never part of one,
// whatever fails and whenever the machine stops. One thread at a time.
#pragma once

#include <string>

#include "text/status.h"

namespace admin {

class file_replacement {
 public:
  file_replacement() = default;
  // Removes the temporary file unless commit() has succeeded.
  ~file_replacement();
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;

  // Makes an empty temporary file, readable and writable by its owner only,
  // beside `target` (".NAME.XXXXXX" in the same directory, so that the
  // rename stays within one file system). Fails with the system's text,
  // e.g. when the directory does not exist. Call once.
  text::status begin(const std::string& target);
  // Where to write the new content; empty before begin().
  const std::string& temporary_path() const { return temporary_; }
  // Flushes the temporary file to disk, renames it to the target, and
  // flushes the directory, so that the new name survives a crash too. The
  // temporary file must be closed by every writer. With place::new_name,
  // fails with `"PATH" was made by someone else while the copy was taken:
  // nothing replaced` when an entry of any kind has the target's name by
  // then (the rename never replaces one); with place::replace, whatever has
  // the name is replaced.
  enum class place { new_name, replace };
  text::status commit(place how);

 private:
  std::string target_;
  std::string temporary_;
  bool committed_ = false;
};

}  // namespace admin
