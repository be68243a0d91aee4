// Several commands in one round trip: libpq's pipeline mode, with one sync.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "store/postgres/result.h"
#include "text/status.h"

namespace store {

// Puts `conn` (idle, not in pipeline mode) in pipeline mode, lets `send`
// queue `commands` commands on it (answering false when one could not be
// sent), sends them with one sync point, reads their results and leaves
// pipeline mode. `results` then holds each command's result in order; a
// command after one that failed has PGRES_PIPELINE_ABORTED, and one whose
// result never came (the server went away) a null result.
// A failure means the session is in a state its owner cannot know (a
// command half sent, or pipeline mode not left, so that every later command
// would go into the pipeline): the connection is not to be used again. The
// failure carries libpq's message; the results that came are in `results`
// even then.
text::status run_pipeline(PGconn* conn, std::size_t commands, const std::function<bool()>& send,
                          std::vector<result_handle>& results);

}  // namespace store
