// Quoting text for the console and for failure texts: names, paths and
// values shown between double quotes, whatever bytes they hold.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `bytes` in double quotes, with \" and \\ for quotes and backslashes, \a \b
// \f \n \r \t \v for those controls, \xNN for other ASCII controls and for
// each byte that is not part of well-formed UTF-8, and \uNNNN or \UNNNNNNNN
// for characters that cannot be printed: printable are the space and the
// letters, marks, numbers, punctuation and symbols of Unicode (so the
// no-break space, C1 controls, format characters, separators, private-use
// and unassigned code points are escaped). Printable UTF-8 stays as it is.
// Thread-safe.
std::string quoted(std::string_view bytes);

}  // namespace text
