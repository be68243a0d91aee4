/*
 * Builds the surroundings of a black-box test, starts the service in them and checks its answers,
 * its log and its stored rows. The start_service overloads funnel into the one that takes an
 * arrangement: it makes the directory, prepares it, lets the arrangement change it and then
 * launches the process. For PostgreSQL, a scratch database is created and filled beforehand and
 * its connection string handed over in the options. The engine must therefore be chosen before the
 * start, and queries, requests and log checks come after it, as they use the members the start
 * fills in. TearDown then checks that the process survived.
 */
#include "service_fixture.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <system_error>
#include <utility>

#ifndef TALLY_SOURCE_DIR
#error "TALLY_SOURCE_DIR must name the source tree the service was built from"
#endif

namespace tally::blackbox {
namespace {

// SQLite gives an inserted row the key after the largest one; an identity
// column counts on from a sequence of its own, which rows inserted with
// their key leave where it was. Run after a fixture's rows, this moves every
// identity's sequence past the largest key, so that the keys the service's
// inserts get are SQLite's.
constexpr std::string_view identities_past_largest_keys = R"(
DO $$
DECLARE key record;
BEGIN
  FOR key IN SELECT table_name, column_name FROM information_schema.columns
             WHERE table_schema = 'public' AND is_identity = 'YES' LOOP
    EXECUTE format('SELECT setval(pg_get_serial_sequence(%L, %L), coalesce(max(%I), 0) + 1, false) FROM %I',
                   key.table_name, key.column_name, key.column_name, key.table_name);
  END LOOP;
END $$;
)";

// The environment variable that holds the connection string of the test
// run's pgbouncer between the service and the server for `e` (ctest's
// fixture of the same name, lower-case, starts it); none for the engines
// that the service reaches directly.
const char* pooler_variable(engine e) {
  switch (e) {
    case engine::pgbouncer_transaction:
      return "TALLY_TEST_PGBOUNCER_TRANSACTION";
    case engine::pgbouncer_session:
      return "TALLY_TEST_PGBOUNCER_SESSION";
    default:
      return nullptr;
  }
}

// That connection string; empty when there is no pooler for `e`, or the
// variable is unset.
std::string pooler_conninfo(engine e) {
  const char* variable = pooler_variable(e);
  // Both null checks matter: getenv must not be given a null name, and a std::string must not be
  // built from a null pointer.
  const char* value = variable ? std::getenv(variable) : nullptr;
  return value ? value : "";
}

// How many server sessions scripts/pgbouncer.sh gives each database in
// transaction mode (its default_pool_size).
constexpr int transaction_pool_sessions = 3;

// Fills the pool of the database that `conninfo` names through a pooler in
// transaction mode: as many clients as the pool has sessions each hold a
// transaction at once, so that the pooler opens them all, and then end it.
// The pooler hands its sessions out in turn, so from then on a client's
// transactions in a row run on different sessions from the first request,
// as on a busy pooler; an emptier pool would send them to one.
status fill_transaction_pool(const std::string& conninfo) {
  using connection_ptr = std::unique_ptr<PGconn, decltype(&PQfinish)>;
  // PGRES_COMMAND_OK is the result of a command that returns no rows, which fits BEGIN and COMMIT;
  // a SELECT would be reported here as refused. The result is freed on both paths.
  const auto run = [](PGconn* client, const char* sql) -> status {
    std::unique_ptr<PGresult, decltype(&PQclear)> ran(PQexec(client, sql), &PQclear);
    if (PQresultStatus(ran.get()) == PGRES_COMMAND_OK) return {};
    return failure{std::string("the pooler refused ") + sql + ": " + PQerrorMessage(client)};
  };
  // Owns the connections until the function returns, so the early returns below close them too.
  std::vector<connection_ptr> clients;
  // Each BEGIN stays open while the next client connects: with 3 sessions, clients 0 and 1 hold
  // theirs when client 2 begins, so it cannot be given either of them. Committing inside this loop
  // would free a session for the next client to reuse and leave the pool short.
  for (int i = 0; i < transaction_pool_sessions; ++i) {
    PGconn* client = clients.emplace_back(PQconnectdb(conninfo.c_str()), &PQfinish).get();
    // PQconnectdb hands back a connection object even when connecting failed, so the status has to
    // be asked for, and the object still carries the error text.
    if (PQstatus(client) != CONNECTION_OK) {
      return failure{"cannot connect through the pooler: " + std::string(PQerrorMessage(client))};
    }
    if (auto begun = run(client, "BEGIN"); !begun.ok()) {
      return begun;
    }
  }
  // A client that leaves in a transaction costs the pooler that session.
  for (const auto& client : clients) {
    if (auto ended = run(client.get(), "COMMIT"); !ended.ok()) return ended;
  }
  return {};
}

// Reads the file byte for byte, without newline translation. A file that cannot be opened gives an
// empty string and no error.
std::string source_file_text(const std::string& relative_path) {
  std::ifstream in(std::string(TALLY_SOURCE_DIR) + "/" + relative_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

result<response> listing_after(std::barrier<>& start) {
  auto client = http_client::connect(15s);
  // Arriving comes before the check of the connection: a client that failed to connect must still
  // be counted, or the others would wait at the barrier for good.
  start.arrive_and_wait();
  if (!client.ok()) return failure{client.error()};
  return client->exchange(request_bytes("GET", "/getTasks"));
}

void expect_one_task_listings(const std::vector<result<response>>& answers) {
  for (const auto& answer : answers) {
    // A missing answer ends the function here, since there is nothing to dereference; a wrong
    // status or body is recorded and the loop goes on.
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->status_line, "HTTP/1.1 200 OK") << answer->raw;
    EXPECT_EQ(answer->body, one_task_listing);
  }
}

std::string_view engine_name(engine e) {
  switch (e) {
    case engine::sqlite:
      return "sqlite";
    case engine::postgres:
      return "postgres";
    case engine::pgbouncer_transaction:
      return "pgbouncer_transaction";
    case engine::pgbouncer_session:
      return "pgbouncer_session";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new engine is not handled.
  return "unknown";
}

void PrintTo(engine e, std::ostream* out) { *out << engine_name(e); }

// The result becomes part of a test's name, where GoogleTest accepts letters, digits and
// underscores, so engine names must keep to those.
std::string engine_names(const ::testing::TestParamInfo<engine>& info) {
  return std::string(engine_name(info.param));
}

// The two texts are joined with nothing between them, so `schema` must end its last statement
// itself, as activities_schema does with ";" and a newline.
database_sql fixture_sql(std::string_view schema, std::string_view statements) {
  return database_sql{std::string(schema) + std::string(statements)};
}

engine_sql fixture_sql(const engine_sql& schema, std::string_view rows) {
  return {schema.sqlite + std::string(rows), schema.postgres + std::string(rows)};
}

// Read from the source tree at run time, so the tests follow an edit of either schema file without
// a copy to keep in step.
engine_sql shipped_schema() {
  return {source_file_text("database/schema.sql"),
          source_file_text("database/postgres/schema.sql")};
}

// The column texts go between ", " and ")", so they must be non-empty and have no comma at either
// end.
engine_sql activities_with(std::string_view sqlite_columns, std::string_view postgres_columns) {
  return {
      "CREATE TABLE activities (id INTEGER PRIMARY KEY, " + std::string(sqlite_columns) + ");\n",
      "CREATE TABLE activities (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, " +
          std::string(postgres_columns) + ");\n"};
}

// Key, name and points must agree with one_task_listing, which spells out the same row as JSON.
database_sql one_task() {
  return fixture_sql(activities_schema, "INSERT INTO activities VALUES (1, 'Run', 5);");
}

std::vector<std::string> json_fields(std::string_view body) {
  return {"Content-Length: " + std::to_string(body.size()),
          "Content-Type: application/json; charset=utf-8"};
}

std::vector<std::string> derived_text_fields(std::string_view body) {
  return {"Content-Length: " + std::to_string(body.size()),
          "Content-Type: text/plain; charset=utf-8"};
}

void expect_answer(const response& answer, std::string_view status_line,
                   std::vector<std::string> fields, std::string_view body) {
  // Callers may list the fields in any order, so their copy is sorted before the comparison. Whole
  // lists are compared: an extra, missing or repeated field fails as well as a wrong one.
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(answer.status_line, status_line) << "raw response:\n" << answer.raw;
  // Date is left out because its value changes from run to run; exchange() checks it instead.
  EXPECT_EQ(answer.field_lines_without("Date"), fields) << "raw response:\n" << answer.raw;
  EXPECT_EQ(answer.body, body) << "raw response:\n" << answer.raw;
  EXPECT_FALSE(answer.chunked);
}

status write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Buffered text may reach the disk only on closing, so the stream is closed before its state is
  // tested; a full disk would otherwise go unnoticed.
  out.close();
  if (!out) return failure{"cannot write " + path.string()};
  return {};
}

status write_front_end(const std::filesystem::path& root,
                       const std::vector<front_end_entry>& entries) {
  const auto frontend = root / "frontend";
  std::error_code error;
  // Removing a directory that does not exist is no error, so this also works on a root without a
  // front end. The error_code overloads report failures through the returned status instead of
  // throwing.
  std::filesystem::remove_all(frontend, error);
  if (!error) std::filesystem::create_directory(frontend, error);
  if (error) return failure{"cannot make " + frontend.string() + ": " + error.message()};
  for (const auto& entry : entries) {
    const auto path = frontend / entry.name;
    // Entries are made in the order given, and neither branch creates parent directories: for a
    // file "assets/app.js", the entry "assets/" has to come earlier in the list.
    if (!entry.name.ends_with('/')) {
      if (auto written = write_text_file(path, entry.text); !written.ok()) return written;
      continue;
    }
    std::filesystem::create_directory(path, error);
    if (error) return failure{"cannot make " + path.string() + ": " + error.message()};
  }
  return {};
}

void service_test::start_service(const database_fixture& db, std::optional<std::string> mode,
                                 std::optional<unprivileged_user> user) {
  start_options options;
  options.mode = std::move(mode);
  options.user = user;
  start_service(db, options);
}

void service_test::start_service(const database_fixture& db, const start_options& options) {
  // Passes an arrangement that changes nothing, so that there is a single start sequence to
  // maintain.
  start_service(db, options, [](const std::filesystem::path&) { return status(); });
}

void service_test::start_service(const database_fixture& db, const start_options& options,
                                 const workdir_arrangement& arrange) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  // Kept in the member before anything else can fail, so the directory lasts as long as the test
  // and workdir() is usable from here on. An ASSERT leaves only this function, which is why
  // callers have to check for a fatal failure themselves.
  dir_.emplace(std::move(dir.value()));
  auto prepared = prepare_workdir(dir_->path(), db);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  auto arranged = arrange(dir_->path());
  ASSERT_TRUE(arranged.ok()) << arranged.error();
  // Comes after the arrangement, so that the files it added are already there when the directory
  // is opened to the other user.
  if (options.user) {
    auto opened = open_to_others(dir_->path());
    ASSERT_TRUE(opened.ok()) << opened.error();
  }
  auto started = service::start(dir_->path(), options);
  ASSERT_TRUE(started.ok()) << started.error();
  service_.emplace(std::move(started.value()));
}

void service_test::use_engine(engine e) {
  engine_ = e;
  if (e == engine::sqlite) return;
  // GTEST_SKIP returns from this function only; it is the call from SetUp() that keeps the test
  // body from running.
  if (testing::postgres_scratch::server().empty()) {
    GTEST_SKIP() << testing::postgres_scratch::no_server;
  }
  // An engine without a pooler variable passes straight through: plain postgres needs just the
  // server checked above, while pgbouncer_session also needs its own variable to be non-empty.
  if (pooler_variable(e) != nullptr && pooler_conninfo(e).empty()) {
    GTEST_SKIP() << pooler_variable(e)
                 << " is unset: the cases through pgbouncer need the one that ctest "
                 << "starts for them (fixture \"" << engine_name(e) << "\")";
  }
}

void service_test::start_service(const engine_sql& db, std::optional<std::string> mode) {
  start_options options;
  options.mode = std::move(mode);
  start_service(db, std::move(options));
}

void service_test::start_service(const engine_sql& db, start_options options) {
  // SQLite needs only its own half of the SQL, which goes to the overload for a prepared working
  // directory; no scratch database is made.
  if (engine_ == engine::sqlite) {
    start_service(database_sql{db.sqlite}, options);
    return;
  }
  scratch_.emplace(testing::postgres_scratch::server());
  ASSERT_TRUE(scratch_->ok());
  // The sequence step has to follow the rows, as it reads the largest key present. With keys 1 and
  // 7 the sequence is set to 8, and the false in setval makes 8 itself the next key; an empty
  // table gives 0 + 1, so its first key is 1.
  ASSERT_TRUE(scratch_->run_sql(db.postgres + std::string(identities_past_largest_keys)));
  const std::string pooler = pooler_conninfo(engine_);
  // Replaces any database_url the caller put in the options, since the scratch database's name is
  // known only now.
  options.database_url = pooler.empty() ? scratch_->conninfo() : scratch_->conninfo_through(pooler);
  // Done before the service starts and with the same connection string, so that its very first
  // transactions meet a full pool.
  if (engine_ == engine::pgbouncer_transaction) {
    auto filled = fill_transaction_pool(*options.database_url);
    ASSERT_TRUE(filled.ok()) << filled.error();
  }
  start_service(no_database_dir{}, options);
}

// Gives the client back through a parameter because ASSERT macros need a function that returns
// void. On failure `client` is left as it was.
void service_test::connect(std::optional<http_client>& client) {
  auto connected = http_client::connect();
  ASSERT_TRUE(connected.ok()) << connected.error();
  client.emplace(std::move(connected.value()));
}

response service_test::exchange(std::string_view request) {
  auto client = http_client::connect();
  if (!client.ok()) {
    ADD_FAILURE() << client.error();
    return {};
  }
  // The connection lasts for this one exchange and is closed on return; a test that needs it kept
  // open passes its own client.
  return exchange(client.value(), request);
}

response service_test::exchange(http_client& client, std::string_view request) {
  auto answer = client.exchange(request);
  if (!answer.ok()) {
    ADD_FAILURE() << "no answer to\n" << request << "\n" << answer.error();
    return {};
  }
  auto dates = answer->values("Date");
  EXPECT_EQ(dates.size(), 1u) << "raw response:\n" << answer->raw;
  // The count above is a non-fatal check, so execution gets here even with no Date field, and
  // front() must not be called on an empty list.
  if (!dates.empty()) {
    EXPECT_TRUE(is_http_date(dates.front())) << dates.front();
  }
  return std::move(answer.value());
}

rows service_test::query(std::string_view sql) {
  // Goes to the scratch database directly, not through the pooler. A start_service call must have
  // succeeded before, as it fills in scratch_ or the working directory used here.
  if (engine_ != engine::sqlite) return scratch_->query(sql);
  auto found = query_rows(database_file(workdir()), sql);
  if (!found.ok()) {
    ADD_FAILURE() << found.error();
    return {};
  }
  return std::move(found.value());
}

status service_test::run_on_database(std::string_view sql) {
  if (engine_ == engine::sqlite) return run_sql(database_file(workdir()), sql);
  auto ran = scratch_->run_sql(sql);
  // Turns the scratch database's outcome into a status, so that callers handle both engines alike.
  if (!ran) return failure{ran.message()};
  return {};
}

void service_test::expect_log_line(int status, std::string_view method, std::string_view path) {
  auto line = access_log_line(status, method, path);
  // The entry may show up after the client already has its answer, so the output is polled rather
  // than read once.
  EXPECT_TRUE(wait_until([&] { return has_line(service_->stdout_text(), line); }))
      << "no access-log line for " << status << " " << method << " " << path
      << "; standard output:\n"
      << service_->stdout_text();
}

void service_test::log_a_marker(std::string_view path) {
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));
  log_a_marker(*client, path);
}

void service_test::log_a_marker(http_client& client, std::string_view path) {
  auto marker = exchange(client, request_bytes("GET", path));
  // The marker relies on `path` having no route; a registered path would fail here and might
  // change what the test is looking at.
  EXPECT_EQ(marker.status_line, "HTTP/1.1 404 Not Found") << marker.raw;
  expect_log_line(404, "GET", path);
}

void service_test::expect_only_the_next_request_logged() {
  std::optional<http_client> client;
  ASSERT_NO_FATAL_FAILURE(connect(client));
  expect_only_the_next_request_logged(*client);
}

void service_test::expect_only_the_next_request_logged(http_client& client) {
  log_a_marker(client);
  auto out = service_->stdout_text();
  // The one line allowed is the marker's own. If an earlier request had been logged, there would
  // be 2 lines; the marker is waited for first, so a late entry from before it on this connection
  // is counted too.
  EXPECT_EQ(lines_of(out).size(), 1u) << "standard output:\n" << out;
}

void service_test::TearDown() {
  // There is no service when the test was skipped or its start failed, and nothing to check then.
  // The process is not stopped here: that happens when service_ is destroyed, ahead of the
  // directory and the scratch database.
  if (!service_) return;
  auto ending = service_->ended();
  EXPECT_FALSE(ending.has_value())
      << "the service " << ending.value_or("") << "; its standard error:\n"
      << service_->stderr_text();
  expect_no_sanitizer_report(*service_);
}

void expect_no_sanitizer_report(const service& svc) {
  // A race report does not stop a service built with ThreadSanitizer unless
  // its options say so; the report on standard error fails the test anyway.
  const std::string errors = svc.stderr_text();
  // "runtime error:" is how UndefinedBehaviorSanitizer marks its reports. The checks are
  // non-fatal, so each mark found adds a failure of its own.
  for (std::string_view mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                                "runtime error:", "ERROR: LeakSanitizer"}) {
    EXPECT_EQ(errors.find(mark), std::string::npos)
        << "a sanitizer report on the service's standard error:\n"
        << errors;
  }
}

}  // namespace tally::blackbox
