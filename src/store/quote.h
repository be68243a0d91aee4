// Quoting bytes for failure texts.
#pragma once

#include <string>
#include <string_view>

namespace store {

// `bytes` in double quotes, with \" and \\ for quotes and backslashes, \a \b
// \f \n \r \t \v for those controls, \xNN for other control characters and
// bytes that are not UTF-8, and \uNNNN or \UNNNNNNNN for characters that
// cannot be printed (controls, format characters, separators other than the
// space, private use). Printable UTF-8 stays as it is.
std::string quoted(std::string_view bytes);

}  // namespace store
