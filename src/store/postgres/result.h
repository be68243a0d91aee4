// libpq's results, owned.
#pragma once

#include <libpq-fe.h>

#include <memory>

namespace store {

struct result_deleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using result_handle = std::unique_ptr<PGresult, result_deleter>;

// Whether the command of `r` ran to its end. A null result is no answer at
// all (libpq could not send, or ran out of memory): the connection's state
// is then unknown.
inline bool succeeded(const PGresult* r) {
  if (r == nullptr) return false;
  ExecStatusType status = PQresultStatus(r);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace store
