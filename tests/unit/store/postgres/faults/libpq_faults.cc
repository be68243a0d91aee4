/*
 * Puts a layer between the store and libpq: each PQ function at the end counts its call, fails it
 * if a fault of that kind is armed, and otherwise forwards it to libpq's own definition. The tests
 * steer this through process-wide atomics, so a fault armed on the test's thread can strike a call
 * made on another. There is a single slot for the armed fault, and a separate flag for losing a
 * statement name. Faults and counts outlive a test, so a test disarms when it ends and resets the
 * counts before it measures.
 */
#include "libpq_faults.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdio>

namespace tally::testing {
namespace {

// Call kinds are numbered from 0, so -1 matches none of them.
constexpr int nothing_armed = -1;
std::atomic<int> armed{nothing_armed};
std::atomic<bool> losing_name{false};

// Taken from the last enumerator: a kind added after exit_pipeline_mode would index past the end
// of `made` unless this changes too.
constexpr int call_kinds = static_cast<int>(libpq_call::exit_pipeline_mode) + 1;
std::array<std::atomic<int>, call_kinds> made{};

// Counts this call of `call`; whether it is to fail, spending the fault if so.
bool strikes(libpq_call call) {
  // Counted before the fault is looked at, so a call made to fail counts as well.
  ++made[static_cast<int>(call)];
  int expected = static_cast<int>(call);
  // Compare and clear are one atomic step, so of two threads making the armed call at once only
  // one fails. A call of another kind leaves the fault armed.
  return armed.compare_exchange_strong(expected, nothing_armed);
}

// libpq's own definition of `name`, the one after this binary's.
template <typename Function>
Function* libpq_definition(const char* name) {
  // RTLD_NEXT skips this binary's definition; calling the function by its plain name would come
  // back to the wrapper and recurse.
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "libpq_faults: no %s after the test binary's: %s\n", name, dlerror());
    std::abort();
  }
  return reinterpret_cast<Function*>(found);
}

}  // namespace

void fail_next(libpq_call call) { armed = static_cast<int>(call); }

bool fault_spent() { return armed == nothing_armed; }

void disarm() {
  armed = nothing_armed;
  losing_name = false;
}

void lose_next_statement_name() { losing_name = true; }

bool statement_name_lost() { return !losing_name; }

int calls(libpq_call call) { return made[static_cast<int>(call)]; }

int round_trips() {
  // Send calls are left out because they only queue: a pipeline of PQsendQueryParams,
  // PQsendPrepare and PQpipelineSync adds 1, for its sync.
  return calls(libpq_call::exec) + calls(libpq_call::prepare) + calls(libpq_call::exec_prepared) +
         calls(libpq_call::pipeline_sync);
}

void reset_calls() {
  for (std::atomic<int>& count : made) count = 0;
}

}  // namespace tally::testing

using tally::testing::libpq_call;
using tally::testing::strikes;

extern "C" {

PGresult* PQexec(PGconn* conn, const char* query) {
  // A static local, so the lookup runs once, at the first call, even when several threads arrive
  // together.
  static auto* const libpq = tally::testing::libpq_definition<decltype(PQexec)>("PQexec");
  if (strikes(libpq_call::exec)) return nullptr;
  return libpq(conn, query);
}

PGresult* PQprepare(PGconn* conn, const char* stmtName, const char* query, int nParams,
                    const Oid* paramTypes) {
  static auto* const libpq = tally::testing::libpq_definition<decltype(PQprepare)>("PQprepare");
  if (strikes(libpq_call::prepare)) return nullptr;
  return libpq(conn, stmtName, query, nParams, paramTypes);
}

PGresult* PQexecPrepared(PGconn* conn, const char* stmtName, int nParams,
                         const char* const* paramValues, const int* paramLengths,
                         const int* paramFormats, int resultFormat) {
  static auto* const libpq =
      tally::testing::libpq_definition<decltype(PQexecPrepared)>("PQexecPrepared");
  if (strikes(libpq_call::exec_prepared)) return nullptr;
  // Reached only when no fault struck, so an armed failure leaves the name loss pending for a
  // later call. The exchange clears the flag as it reads it, so one call alone gets the wrong
  // name.
  if (tally::testing::losing_name.exchange(false)) stmtName = "no_such_statement_anywhere";
  return libpq(conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat);
}

int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths,
                      const int* paramFormats, int resultFormat) {
  static auto* const libpq =
      tally::testing::libpq_definition<decltype(PQsendQueryParams)>("PQsendQueryParams");
  if (strikes(libpq_call::send_query_params)) return 0;
  return libpq(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
               resultFormat);
}

int PQsendPrepare(PGconn* conn, const char* stmtName, const char* query, int nParams,
                  const Oid* paramTypes) {
  static auto* const libpq =
      tally::testing::libpq_definition<decltype(PQsendPrepare)>("PQsendPrepare");
  if (strikes(libpq_call::send_prepare)) return 0;
  return libpq(conn, stmtName, query, nParams, paramTypes);
}

int PQpipelineSync(PGconn* conn) {
  static auto* const libpq =
      tally::testing::libpq_definition<decltype(PQpipelineSync)>("PQpipelineSync");
  if (strikes(libpq_call::pipeline_sync)) return 0;
  return libpq(conn);
}

int PQexitPipelineMode(PGconn* conn) {
  static auto* const libpq =
      tally::testing::libpq_definition<decltype(PQexitPipelineMode)>("PQexitPipelineMode");
  // Unlike the other wrappers, this one still calls libpq after a strike, so the refusal and its
  // message are libpq's own. The extra query goes out uncounted and cannot spend a fault.
  if (strikes(libpq_call::exit_pipeline_mode)) {
    // Straight to libpq, past this binary's own definition.
    static auto* const send =
        tally::testing::libpq_definition<decltype(PQsendQueryParams)>("PQsendQueryParams");
    send(conn, "SELECT 1", 0, nullptr, nullptr, nullptr, nullptr, 0);
  }
  return libpq(conn);
}

}  // extern "C"
