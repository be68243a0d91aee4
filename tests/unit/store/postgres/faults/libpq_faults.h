// Failures of libpq calls on demand, for the tests of how the PostgreSQL
// connection meets them. The test binary that links libpq_faults.cc defines
// the calls named below itself, so the store's calls reach these
// definitions first; each passes the call on to libpq (found with
// dlsym(RTLD_NEXT)) unless a test has armed it to fail. Link it only into a
// binary of its own: every test in that binary goes through it.
#pragma once

namespace tally::testing {

// The libpq calls that can be made to fail, and how each one fails.
enum class libpq_call {
  prepare,             // PQprepare gives no result (null), sending nothing
  exec_prepared,       // PQexecPrepared likewise
  send_query_params,   // PQsendQueryParams answers 0, queueing nothing
  send_prepare,        // PQsendPrepare likewise
  pipeline_sync,       // PQpipelineSync likewise
  // PQexitPipelineMode is refused by libpq itself: a query is queued into
  // the pipeline first, whose result nobody has collected ("cannot exit
  // pipeline mode while busy").
  exit_pipeline_mode,
};

// Arms one fault: the next call of `call`, from any thread, fails as above;
// the calls after it reach libpq again. Arming replaces a fault not yet spent.
void fail_next(libpq_call call);
// Whether the armed fault has struck (true too when none was armed).
bool fault_spent();
// Takes back a fault not yet spent.
void disarm();

}  // namespace tally::testing
