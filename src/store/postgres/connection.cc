#include "store/postgres/connection.h"

#include <libpq-fe.h>

#include "store/postgres/placeholders.h"
#include "store/postgres/failure.h"
#include "store/postgres/statement.h"

namespace store {
namespace {

// lock_timeout is the wait that SQLite's busy timeout bounds on a file.
// DateStyle ISO fixes only how date-times are written out, which is how
// they are read back; the order of day and month in dates the server reads
// stays the server's.
constexpr const char* session_settings = "SET lock_timeout = 5000; SET datestyle = ISO";

// libpq's reasons quote the parts of the string they stumbled on, and those
// may hold the password. The quoted words that are libpq's own are single
// characters ("=", "]", ":"), so longer quotations are left out.
std::string without_quotations(std::string_view reason) {
  std::string shown;
  std::size_t at = 0;
  while (at < reason.size()) {
    std::size_t open = reason.find('"', at);
    std::size_t close = open == std::string_view::npos ? open : reason.find('"', open + 1);
    if (close == std::string_view::npos) {
      shown.append(reason.substr(at));
      break;
    }
    shown.append(reason.substr(at, open - at));
    shown.append(close - open > 2 ? "\"...\"" : reason.substr(open, close - open + 1));
    at = close + 1;
  }
  return shown;
}

struct result_deleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using result_handle = std::unique_ptr<PGresult, result_deleter>;

// A null result is no answer at all (libpq could not send, or ran out of
// memory): the connection's state is then unknown.
bool succeeded(const PGresult* r) {
  if (r == nullptr) return false;
  ExecStatusType status = PQresultStatus(r);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Connects with the defaults before the string's own keywords, which
// override them.
PGconn* connect(const std::string& conninfo) {
  const char* keywords[] = {"client_encoding", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {"UTF8", "tally", conninfo.c_str(), nullptr};
  return PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
}

}  // namespace

text::status check_conninfo(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options != nullptr) {
    PQconninfoFree(options);
    return {};
  }
  std::string reason = error ? without_quotations(single_line(error)) : "out of memory";
  PQfreemem(error);
  return text::status::failure(std::move(reason));
}

text::status postgres_connector::open(std::unique_ptr<connection>& out) const {
  PGconn* conn = connect(conninfo_);
  if (conn == nullptr) return text::status::failure("out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    text::status failure = connection_failure(conn);
    PQfinish(conn);
    return failure;
  }
  result_handle set(PQexec(conn, session_settings));
  if (!succeeded(set.get())) {
    text::status failure = statement_failure(conn, set.get());
    PQfinish(conn);
    return failure;
  }
  out = std::make_unique<postgres_connection>(conn);
  return {};
}

postgres_connection::~postgres_connection() { PQfinish(conn_); }

bool postgres_connection::usable() const { return !unsure_ && PQstatus(conn_) == CONNECTION_OK; }

text::status postgres_connection::lost() {
  unsure_ = true;
  return connection_failure(conn_);
}

text::status postgres_connection::compile(std::string_view sql, std::unique_ptr<statement>& out) {
  numbered_statement numbered = number_placeholders(sql);
  std::string name = "tally_" + std::to_string(++named_);
  if (text::status prepared = prepare(name, numbered.text); !prepared.ok()) return prepared;
  out = std::make_unique<postgres_statement>(*this, conn_, std::move(name), numbered.parameters);
  return {};
}

// In pipeline mode the deallocations and the prepare travel together and
// their results come back in order, each followed by a null result, then
// the sync point's. A deallocation that fails leaves the commands after it
// aborted, and with them the prepare.
text::status postgres_connection::prepare(const std::string& name, const std::string& text) {
  if (forgotten_.empty()) {
    result_handle prepared(PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr));
    if (prepared == nullptr) return lost();
    if (!succeeded(prepared.get())) return statement_failure(conn_, prepared.get());
    return {};
  }
  if (PQenterPipelineMode(conn_) != 1) return connection_failure(conn_);
  // A command that could not be sent leaves the pipeline half sent: nothing
  // more is sent, and the connection is not used again.
  bool sent = true;
  for (const std::string& old : forgotten_) {
    std::string deallocate = "DEALLOCATE " + old;
    sent = sent && PQsendQueryParams(conn_, deallocate.c_str(), 0, nullptr, nullptr, nullptr,
                                     nullptr, 0) == 1;
  }
  const std::size_t commands = forgotten_.size() + 1;
  forgotten_.clear();
  sent = sent && PQsendPrepare(conn_, name.c_str(), text.c_str(), 0, nullptr) == 1;
  sent = sent && PQpipelineSync(conn_) == 1;
  if (!sent) {
    text::status failure = lost();
    PQexitPipelineMode(conn_);  // fails with results pending; unsure_ says so already
    return failure;
  }

  text::status first_failure;
  bool prepared = false;
  std::size_t ended = 0;  // commands whose results have all come
  while (usable()) {
    result_handle r(PQgetResult(conn_));
    if (r == nullptr) {
      if (++ended > commands) break;  // nothing more will come
      continue;
    }
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
    if (!succeeded(r.get())) {
      if (first_failure.ok()) first_failure = statement_failure(conn_, r.get());
    } else if (ended == commands - 1) {
      prepared = true;
    }
  }
  // Still in pipeline mode, the connection would send every later command
  // into the pipeline: it is not used again.
  if (PQexitPipelineMode(conn_) != 1) return lost();
  if (prepared) return {};
  if (!usable()) return connection_failure(conn_);
  if (!first_failure.ok()) return first_failure;
  return text::status::failure("no answer from the server to the prepare");
}

}  // namespace store
