// Failures of libpq calls on demand, for the tests of how the PostgreSQL
// connection meets them, and counts of the calls, for the tests of how many
// round trips an operation makes. The test binary that links libpq_faults.cc defines
// the calls named below itself, so the store's calls reach these
// definitions first; each passes the call on to libpq (found with
// dlsym(RTLD_NEXT)) unless a test has armed it to fail. Link it only into a
// binary of its own: every test in that binary goes through it.
#pragma once

namespace tally::testing {

// The libpq calls that can be made to fail, and how each one fails.
enum class libpq_call {
  exec,                // PQexec gives no result (null), sending nothing
  prepare,             // PQprepare likewise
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

// The next call of PQexecPrepared, from any thread, asks the server for a
// statement name that no session has, as if its session had been swapped
// for another: the server answers that the statement does not exist.
void lose_next_statement_name();
// Whether that has struck (true too when it was not asked for).
bool statement_name_lost();

// How many times `call` was made since the last reset_calls().
int calls(libpq_call call);
// The round trips to the server since the last reset_calls(): one a
// command run alone (PQexec, PQprepare, PQexecPrepared), one a pipeline
// (its sync point).
int round_trips();
void reset_calls();

}  // namespace tally::testing
