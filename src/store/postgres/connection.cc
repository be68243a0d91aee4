#include "store/postgres/connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <optional>

#include "store/postgres/failure.h"
#include "store/postgres/pipeline.h"
#include "store/postgres/placeholders.h"
#include "store/postgres/result.h"
#include "store/postgres/statement.h"

namespace store {
namespace {

// lock_timeout is the wait that SQLite's busy timeout bounds on a file.
// DateStyle ISO fixes only how date-times are written out, which is how
// they are read back; the order of day and month in dates the server reads
// stays the server's.
constexpr const char* session_settings = "SET lock_timeout = 5000; SET datestyle = ISO";

// The SQLSTATEs of a prepared statement's name that the session does not
// know, and of a statement whose plan the server could not keep.
constexpr std::string_view no_such_statement = "26000";
constexpr std::string_view feature_not_supported = "0A000";

bool has_sqlstate(const PGresult* r, std::string_view code) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr && code == state;
}

// The server plans a prepared statement once; when a table it reads has
// changed its columns since, a SELECT's plan cannot be made again with the
// result type the statement was prepared with, and the execution fails
// before it runs.
bool plan_outdated(const PGresult* r) {
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return has_sqlstate(r, feature_not_supported) && primary != nullptr &&
         std::string_view(primary) == "cached plan must not change result type";
}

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
  out = std::make_unique<postgres_connection>(conn, cached_);
  return {};
}

postgres_connection::~postgres_connection() { PQfinish(conn_); }

bool postgres_connection::usable() const { return !unsure_ && PQstatus(conn_) == CONNECTION_OK; }

// A server ending a session sends its notice, then closes: libpq reads the
// one, and only a read after it finds the close, which marks the connection
// bad. A notice or a parameter's new value, which an idle session may get
// too, leaves nothing more to read. Nothing to read at all, the usual case,
// costs one system call.
bool postgres_connection::still_usable() {
  pollfd readable{.fd = PQsocket(conn_), .events = POLLIN, .revents = 0};
  for (int reads = 0; reads < 4 && usable() && readable.fd >= 0; ++reads) {
    if (::poll(&readable, 1, 0) != 1 || PQconsumeInput(conn_) == 0) break;
  }
  return usable();
}

text::status postgres_connection::lost() {
  unsure_ = true;
  return connection_failure(conn_);
}

text::status postgres_connection::unsure(text::status failure) {
  unsure_ = true;
  return failure;
}

// Unnamed, the text is prepared to check it (so that a text that cannot
// run fails here, as a named one does), and parsed again at each execution.
text::status postgres_connection::compile(std::string_view sql, std::unique_ptr<statement>& out) {
  numbered_statement numbered = number_placeholders(sql);
  std::string name;
  text::status checked = unnamed_ ? prepare("", numbered.text) : name_of(numbered.text, name);
  if (!checked.ok()) return checked;
  out = std::make_unique<postgres_statement>(*this, std::move(numbered));
  return {};
}

text::status postgres_connection::name_of(const std::string& text, std::string& name) {
  if (const std::string* cached = cache_.find(text)) {
    name = *cached;
    return {};
  }
  std::string fresh = unique_statement_name();
  if (text::status prepared = prepare(fresh, text); !prepared.ok()) return prepared;
  name = fresh;
  if (std::optional<std::string> evicted = cache_.add(text, std::move(fresh)))
    forgotten_.push_back(std::move(*evicted));
  return {};
}

void postgres_connection::go_unnamed() {
  unnamed_ = true;
  cache_.clear();
  // Whatever session they were prepared on, it is not this one's to clean.
  forgotten_.clear();
}

// A prepared statement's name goes missing where a pooler in transaction
// mode hands each transaction whichever server session is free: then
// nothing has run, and no named statement can be trusted on this
// connection again.
text::status postgres_connection::execute(const std::string& text,
                                          std::span<const char* const> values, pg_result*& out) {
  if (!unnamed_) {
    text::status ran = execute_named(text, values, out);
    if (!has_sqlstate(out, no_such_statement)) return ran;
    PQclear(out);
    out = nullptr;
    go_unnamed();
  }
  return execute_unnamed(text, values, out);
}

text::status postgres_connection::execute_named(const std::string& text,
                                                std::span<const char* const> values,
                                                pg_result*& out) {
  auto run = [&](const std::string& name) {
    return PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                          nullptr, nullptr, 0);
  };
  std::string name;
  if (text::status named = name_of(text, name); !named.ok()) return named;
  result_handle r(run(name));
  if (plan_outdated(r.get())) {
    cache_.drop(text);
    forgotten_.push_back(std::move(name));
    if (text::status named = name_of(text, name); !named.ok()) return named;
    r.reset(run(name));
  }
  return outcome(r.release(), out);
}

// Behind a pooler in transaction mode, the server session that runs the
// statement may be another than the one this connection set up: the pooler
// carries DateStyle over from the one to the other, as it tracks it, but
// lock_timeout is the pooler's to give its server sessions (README). The
// statement goes as a pipeline of one, so that a failure to send it or to
// leave pipeline mode reads as in every other pipeline.
text::status postgres_connection::execute_unnamed(const std::string& text,
                                                  std::span<const char* const> values,
                                                  pg_result*& out) {
  auto send = [&] {
    return PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0) == 1;
  };
  std::vector<result_handle> results;
  if (text::status piped = run_pipeline(conn_, 1, send, results); !piped.ok()) {
    unsure_ = true;
    // A statement that has run is answered for what it did, although the
    // connection is not used again.
    if (results.back() == nullptr) return piped;
  }
  return outcome(results.back().release(), out);
}

text::status postgres_connection::outcome(pg_result* r, pg_result*& out) {
  out = r;
  if (r == nullptr) return lost();
  switch (PQresultStatus(r)) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
      return {};
    case PGRES_EMPTY_QUERY:
      return text::status::failure("sql: statement text holds no statement");
    default:
      return statement_failure(conn_, r);
  }
}

// A deallocation that fails leaves the commands after it aborted, and with
// them the prepare.
text::status postgres_connection::prepare(const std::string& name, const std::string& text) {
  if (forgotten_.empty()) {
    result_handle prepared(PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr));
    if (prepared == nullptr) return lost();
    if (!succeeded(prepared.get())) return statement_failure(conn_, prepared.get());
    return {};
  }
  std::vector<std::string> deallocations = std::move(forgotten_);
  forgotten_.clear();
  auto send = [&] {
    for (const std::string& old : deallocations) {
      std::string deallocate = "DEALLOCATE " + old;
      if (PQsendQueryParams(conn_, deallocate.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                            0) != 1)
        return false;
    }
    return PQsendPrepare(conn_, name.c_str(), text.c_str(), 0, nullptr) == 1;
  };
  std::vector<result_handle> results;
  if (text::status piped = run_pipeline(conn_, deallocations.size() + 1, send, results);
      !piped.ok())
    return unsure(std::move(piped));
  if (succeeded(results.back().get())) return {};
  if (!usable()) return connection_failure(conn_);
  for (const result_handle& r : results) {
    if (r != nullptr && !succeeded(r.get())) return statement_failure(conn_, r.get());
  }
  return text::status::failure("no answer from the server to the prepare");
}

}  // namespace store
