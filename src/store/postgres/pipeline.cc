#include "store/postgres/pipeline.h"

#include "store/postgres/failure.h"

namespace store {

// Each command's results come back in order, followed by a null result,
// and after them all the sync point's.
text::status run_pipeline(PGconn* conn, std::size_t commands, const std::function<bool()>& send,
                          std::vector<result_handle>& results) {
  results.clear();
  results.resize(commands);
  if (PQenterPipelineMode(conn) != 1) return connection_failure(conn);
  // A command that could not be sent leaves the pipeline half sent: nothing
  // more is sent.
  if (!send() || PQpipelineSync(conn) != 1) {
    text::status failure = connection_failure(conn);
    PQexitPipelineMode(conn);  // fails with results pending
    return failure;
  }
  std::size_t ended = 0;  // commands whose results have all come
  while (PQstatus(conn) == CONNECTION_OK) {
    result_handle r(PQgetResult(conn));
    if (r == nullptr) {
      if (++ended > commands) break;  // nothing more will come
      continue;
    }
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
    if (ended < commands) results[ended] = std::move(r);
  }
  if (PQexitPipelineMode(conn) != 1) return connection_failure(conn);
  return {};
}

}  // namespace store
