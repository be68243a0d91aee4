// The system's text for the failure in errno, as tally-admin's lines put it
// after a colon: "permission denied", "read-only file system".
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "text/ascii.h"

namespace admin {

// The text of errno now, with a small first letter. Read errno before any
// other call that may change it.
inline std::string system_cause() { return text::with_small_first_letter(std::strerror(errno)); }

}  // namespace admin
