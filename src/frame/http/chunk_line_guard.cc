/*
 * Finds line feeds without a carriage return: "5\n" has one, "5\r\n" does not.
 */
#include "frame/http/chunk_line_guard.h"

namespace frame {

bool has_bare_line_feed(std::string_view pending) {
  for (std::size_t at = pending.find('\n'); at != std::string_view::npos;
       at = pending.find('\n', at + 1)) {
    // A leading line feed counts as bare.
    if (at == 0 || pending[at - 1] != '\r') return true;
  }
  return false;
}

}  // namespace frame
