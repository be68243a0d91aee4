// The database handle against real SQLite files: opening and settings,
// failure texts, the operations and their releases, and the pool.
#include "store/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <barrier>
#include <fstream>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace store {
namespace {

using testing::store_test;

// Database handles are opened on files, most of the work being done on one laid out with this
// schema, and results, failure texts and the number of open connections are compared with fixed
// values. Rows are planted with run_sql, beside the handle under test. Statements and result sets
// borrow connections from the handle's pool, so the later tests ask when a connection comes back,
// how many stay idle and what becomes of a statement whose connection closes. Locks are observed
// from outside, by a separate raw SQLite connection trying to write.
constexpr const char* schema =
    "CREATE TABLE users (uid INTEGER PRIMARY KEY, name TEXT, password TEXT, role TEXT);"
    "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
    "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);";

// Whether another connection can write to the file at once, i.e. the store
// holds no lock on it.
bool writable_without_waiting(const std::string& path) {
  // A raw connection has no busy handler unless one is set, so a lock in its way makes the
  // statement fail at once with SQLITE_BUSY instead of waiting.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS probe (x); COMMIT;",
                        nullptr, nullptr, nullptr);
  // If the script stopped halfway its transaction is still open; closing the connection rolls it
  // back and drops its locks, so the probe does not disturb the checks after it.
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

class database_test : public store_test {
 protected:
  void SetUp() override {
    store_test::SetUp();
    run_sql(schema);
  }

  // Counts through the handle itself, and so on a connection from its pool. The table name is
  // pasted into the text because SQL cannot bind a name as a parameter; callers pass fixed names.
  std::int64_t count_rows(database& db, std::string_view table) {
    prepared_statement count;
    EXPECT_TRUE(db.prepare("SELECT count(*) FROM " + std::string(table), count).ok());
    // No count can be -1, so a query that failed to fill the field is not mistaken for an empty
    // table.
    std::int64_t rows = -1;
    field fields[] = {&rows};
    EXPECT_TRUE(count.query_row({}, fields).ok());
    return rows;
  }
};

TEST_F(database_test, ConnectionsCarryTheSettings) {
  database db(db_path());
  // The busy timeout reads back 0 once the store's own handler replaces it;
  // busy_wait_test.cc shows the 5000 ms it keeps.
  const std::pair<const char*, const char*> settings[] = {
      {"PRAGMA locking_mode", "normal"}, {"PRAGMA synchronous", "1"},
      {"PRAGMA journal_mode", "delete"},  // the file's own, never set
      {"PRAGMA foreign_keys", "0"},      {"PRAGMA recursive_triggers", "0"},
      {"PRAGMA cache_size", "-2000"},
  };
  // The values are read as text through the handle, so they come from a connection that the store
  // set up. In SQLite's terms synchronous 1 is NORMAL, and a negative cache_size is a size in KiB
  // rather than a number of pages.
  for (auto [pragma, expected] : settings) {
    result_set rows;
    ASSERT_TRUE(db.query(pragma, rows).ok()) << pragma;
    ASSERT_TRUE(rows.next()) << pragma;
    std::string setting;
    field fields[] = {&setting};
    ASSERT_TRUE(rows.read_row(fields).ok());
    EXPECT_EQ(setting, expected) << pragma;
  }
}

// The store is built with SQLite 3.42.0 of its own, whatever the system has.
TEST(sqlite_library, IsTheOneBuiltIn) {
  // The number packs the version as major * 1000000 + minor * 1000 + patch, so 3.42.0 gives
  // 3042000. The source id goes further and pins the exact check-in, which two builds with the
  // same version number need not share.
  EXPECT_STREQ(sqlite3_libversion(), "3.42.0");
  EXPECT_EQ(sqlite3_libversion_number(), 3042000);
  EXPECT_STREQ(sqlite3_sourceid(),
               "2023-05-16 12:36:15 "
               "831d0fb2836b71c9bc51067c49fee4b8f18047814f2ff22d817d25195cf350b0");
  // 1 is SQLite's serialized mode, in which the library guards a connection with its own mutexes.
  EXPECT_EQ(sqlite3_threadsafe(), 1);
}

// The optional features of the build the service is made for, and only those:
// a file that uses any other fails on this build as on that one.
TEST_F(database_test, ConnectionsOfferOnlyTheIntendedFeatures) {
  database db(db_path());
  // The second text is the failure due, and an empty one means that the statement must run. Order
  // matters: the MATCH query reads the f4 table that the row before it creates.
  const std::pair<const char*, const char*> statements[] = {
      {"CREATE VIRTUAL TABLE f5 USING fts5(body)", "no such module: fts5"},
      {"SELECT * FROM dbstat", "no such table: dbstat"},
      {"SELECT * FROM sqlite_stmt", "no such table: sqlite_stmt"},
      {"SELECT sqrt(4)", "no such function: sqrt"},
      {"SELECT log(2, 8)", "no such function: log"},
      {"SELECT soundex('tally')", "no such function: soundex"},
      {"SELECT load_extension('libtally_nowhere.so')", "no such function: load_extension"},
      {"SELECT ?32767", "variable number must be between ?1 and ?32766"},
      {"SELECT fts3_tokenizer('simple', x'0000000000000000')", "fts3tokenize disabled"},
      {"CREATE VIRTUAL TABLE f3 USING fts3(body)", ""},
      {"CREATE VIRTUAL TABLE f4 USING fts4(body)", ""},
      {"SELECT count(*) FROM f4 WHERE f4 MATCH '(a OR b) NOT c'", ""},  // the parenthesis syntax
      {"CREATE VIRTUAL TABLE r USING rtree(id, x0, x1)", ""},
      {"CREATE VIRTUAL TABLE ri USING rtree_i32(id, x0, x1)", ""},
      {"SELECT * FROM json_each('[1]')", ""},
      {"SELECT ?32766", "sql: expected 32766 arguments, got 0"},  // compiles
  };
  for (auto [sql, failure] : statements) {
    prepared_statement statement;
    text::status prepared = db.prepare(sql, statement);
    // The failure may come from compiling or from running, so a statement that compiles is run too
    // and its status takes the place of the first. With ?32766 compiling succeeds, and running
    // without arguments gives the expected text.
    if (prepared.ok()) prepared = statement.execute({});
    EXPECT_EQ(prepared.text(), failure) << sql;
  }
}

// UPDATE and DELETE take ORDER BY and LIMIT: the amalgamation's parser knows
// the clauses, and the build accepts them.
TEST_F(database_test, UpdateAndDeleteHonourOrderByAndLimit) {
  run_sql("INSERT INTO activities (name, points) VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4);");
  database db(db_path());
  // Each statement works on what the one before it left. From a1 b2 c3 d4 the first zeroes d, the
  // highest; the second skips a and sets b to 10; the third deletes the two lowest, d0 and a1,
  // leaving b10 c3; LIMIT 0 then deletes nothing.
  const std::pair<const char*, const char*> statements[] = {
      {"UPDATE activities SET points = 0 ORDER BY points DESC LIMIT 1", "a1 b2 c3 d0"},
      {"UPDATE activities SET points = 10 ORDER BY tid LIMIT 1 OFFSET 1", "a1 b10 c3 d0"},
      {"DELETE FROM activities ORDER BY points LIMIT 2", "b10 c3"},
      {"DELETE FROM activities LIMIT 0", "b10 c3"},
  };
  for (auto [sql, rows_after] : statements) {
    prepared_statement statement;
    ASSERT_EQ(db.prepare(sql, statement).text(), "") << sql;
    ASSERT_EQ(statement.execute({}).text(), "") << sql;
    result_set rows;
    // The name and the points are joined into one text per row, and ordering by tid keeps the
    // listing independent of the order in which SQLite visits the rows.
    ASSERT_TRUE(db.query("SELECT name || points FROM activities ORDER BY tid", rows).ok());
    std::string listed;
    while (rows.next()) {
      std::string row;
      field fields[] = {&row};
      ASSERT_TRUE(rows.read_row(fields).ok());
      listed += (listed.empty() ? "" : " ") + row;
    }
    EXPECT_EQ(listed, rows_after) << sql;
  }
}

TEST_F(database_test, OpensNothingUntilAnOperationNeedsIt) {
  std::string path = (dir() / "fresh.db").string();
  database db(path);
  // Making the handle leaves the disk alone; the file and the first connection appear with the
  // prepare below, even though that prepare fails.
  EXPECT_EQ(db.open_connections(), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));

  prepared_statement statement;
  text::status prepared = db.prepare("SELECT * FROM users", statement);
  EXPECT_EQ(prepared.text(), "no such table: users");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);  // created empty
  EXPECT_EQ(db.open_connections(), 1u);             // and the connection stays usable
}

TEST_F(database_test, MissingDirectoryFailsEachTimeUntilTheFileAppears) {
  std::filesystem::path missing = dir() / "database";
  // SQLite creates a missing file but not a missing directory, so opening fails here where a fresh
  // path in an existing directory succeeds.
  database db((missing / "data.db").string());
  const std::string text = "unable to open database file: no such file or directory";

  prepared_statement statement;
  EXPECT_EQ(db.prepare("SELECT * FROM activities", statement).text(), text);
  result_set rows;
  EXPECT_EQ(db.query("SELECT * FROM activities", rows).text(), text);
  // A connection that could not be opened is not counted, even after two attempts.
  EXPECT_EQ(db.open_connections(), 0u);

  std::filesystem::create_directory(missing);
  run_sql((missing / "data.db").string(), schema);
  // The same handle now succeeds: the earlier failures were not remembered, and the prepare tries
  // to open the file again.
  EXPECT_TRUE(db.prepare("SELECT * FROM activities", statement).ok());
}

TEST_F(database_test, AFileThatIsNoDatabaseFailsToOpen) {
  std::string path = (dir() / "text.db").string();
  // The stream is a temporary, closed at the end of this statement, so the text is on file before
  // the handle opens it.
  std::ofstream(path) << "this is a text file, long enough to hold a header of a database...";
  database db(path);
  prepared_statement statement;
  // The statement names no table, so the text concerns the file and not the SQL. The connection
  // that met it is not kept, unlike one on which a statement merely fails to compile.
  EXPECT_EQ(db.prepare("SELECT 1", statement).text(), "file is not a database");
  EXPECT_EQ(db.open_connections(), 0u);
}

TEST_F(database_test, PrepareAndQueryFailWithSqliteMessages) {
  database db(db_path());
  prepared_statement statement;
  EXPECT_EQ(db.prepare("INSERT INTO activities (name, pts) VALUES (?,?)", statement).text(),
            "table activities has no column named pts");
  result_set rows;
  EXPECT_EQ(db.query("SELECT * FROM nowhere", rows).text(), "no such table: nowhere");
  // SQLite compiles blanks and comments without an error but yields no statement, so the store
  // reports this case with a text of its own.
  EXPECT_EQ(db.prepare("  -- nothing", statement).text(), "sql: statement text holds no statement");
  EXPECT_EQ(db.open_connections(), 1u);
}

TEST_F(database_test, InsertedRowsReadBack) {
  database db(db_path());
  prepared_statement insert;
  ASSERT_TRUE(db.prepare("INSERT INTO activities (name, points) VALUES (?,?)", insert).ok());
  param run[] = {std::string_view("Run"), std::int64_t{5}};
  ASSERT_TRUE(insert.execute(run).ok());
  // sqlite3_bind_text stores NULL when given a null pointer, even with length 0. This row checks
  // that an empty view still arrives as empty text, which typeof(name) confirms below.
  param unnamed[] = {std::string_view(), std::int64_t{-7}};  // empty, null data pointer
  ASSERT_TRUE(insert.execute(unnamed).ok());
  insert.release();

  prepared_statement select;
  ASSERT_TRUE(
      db.prepare("SELECT tid, name, points, typeof(name) FROM activities WHERE tid=?", select)
          .ok());
  std::int64_t tid = 0, points = 0;
  std::string name, type;
  field fields[] = {&tid, &name, &points, &type};
  // The inserts give no tid, and SQLite numbers an INTEGER PRIMARY KEY from 1 in an empty table,
  // so the unnamed row is 2.
  param second[] = {std::int64_t{2}};
  ASSERT_TRUE(select.query_row(second, fields).ok());
  EXPECT_EQ(tid, 2);
  EXPECT_EQ(name, "");
  EXPECT_EQ(type, "text");  // never NULL
  EXPECT_EQ(points, -7);
}

TEST_F(database_test, QueryRowWithoutARowFailsWithTheNoRowText) {
  database db(db_path());
  prepared_statement login;
  ASSERT_TRUE(db.prepare("SELECT * FROM users WHERE name=?", login).ok());
  std::int64_t uid = 0;
  std::string name, password, role;
  field fields[] = {&uid, &name, &password, &role};
  param who[] = {std::string_view("nobody")};
  EXPECT_EQ(login.query_row(who, fields).text(), no_rows_text);
}

TEST_F(database_test, ParametersMustMatchTheStatement) {
  database db(db_path());
  prepared_statement insert;
  ASSERT_TRUE(db.prepare("INSERT INTO activities (name, points) VALUES (?,?)", insert).ok());
  param one[] = {std::string_view("Run")};
  EXPECT_EQ(insert.execute(one).text(), "sql: expected 2 arguments, got 1");
  // The refusal comes before anything runs: no row with a missing value was stored.
  EXPECT_EQ(count_rows(db, "activities"), 0);
}

TEST_F(database_test, AFailedExecutionLeavesTheStatementUsable) {
  database db(db_path());
  prepared_statement insert;
  ASSERT_TRUE(db.prepare("INSERT INTO activities (tid, name, points) VALUES (?,?,?)", insert).ok());
  param first[] = {std::int64_t{1}, std::string_view("Run"), std::int64_t{5}};
  ASSERT_TRUE(insert.execute(first).ok());
  // The same key a second time breaks the constraint while the statement is running. It has to be
  // reset before it can take new parameters, which the insert of row 2 then proves.
  EXPECT_EQ(insert.execute(first).text(), "UNIQUE constraint failed: activities.tid");
  param second[] = {std::int64_t{2}, std::string_view("Swim"), std::int64_t{8}};
  EXPECT_TRUE(insert.execute(second).ok());
  EXPECT_EQ(count_rows(db, "activities"), 2);
  EXPECT_TRUE(writable_without_waiting(db_path()));
}

TEST_F(database_test, ExecuteOnAReadOnlyConnectionFails) {
  // The path is given as a SQLite URI to ask for read-only mode. Compiling an INSERT writes
  // nothing, so prepare succeeds and the failure shows up in execute.
  database db("file:" + db_path() + "?mode=ro");
  prepared_statement insert;
  ASSERT_TRUE(db.prepare("INSERT INTO activities (name, points) VALUES (?,?)", insert).ok());
  param run[] = {std::string_view("Run"), std::int64_t{5}};
  EXPECT_EQ(insert.execute(run).text(), "attempt to write a readonly database");
}

TEST_F(database_test, StepFailuresCarrySqliteMessages) {
  database db(db_path());
  // The lowest 64-bit integer is -9223372036854775808 and the highest 9223372036854775807, so abs
  // has no result to give and fails. The SELECT 1 in front yields one good row, which puts the
  // failure in the second step.
  const char* overflow = "SELECT 1 UNION ALL SELECT abs(-9223372036854775807 - 1)";
  prepared_statement statement;
  ASSERT_TRUE(db.prepare("SELECT abs(-9223372036854775807 - 1)", statement).ok());
  std::int64_t value = 0;
  field fields[] = {&value};
  EXPECT_EQ(statement.query_row({}, fields).text(), "integer overflow");
  EXPECT_EQ(statement.execute({}).text(), "integer overflow");

  result_set rows;
  ASSERT_TRUE(db.query(overflow, rows).ok());
  ASSERT_TRUE(rows.next());
  // next() returns false both at the end of the rows and on an error, so a caller has to ask
  // failure() afterwards to tell them apart. The error also closes the result set, as the read
  // after it shows.
  EXPECT_TRUE(rows.failure().ok());
  EXPECT_FALSE(rows.next());
  EXPECT_EQ(rows.failure().text(), "integer overflow");
  EXPECT_EQ(rows.read_row(fields).text(), "sql: Rows are closed");
  EXPECT_FALSE(rows.next());
}

TEST_F(database_test, ReadingARowChecksTheNumberOfFields) {
  run_sql("INSERT INTO users VALUES (1, 'ann', 'secret', 'admin')");
  database db(db_path());
  prepared_statement login;
  ASSERT_TRUE(db.prepare("SELECT * FROM users WHERE name=?", login).ok());
  std::int64_t uid = -1;
  std::string name = "untouched";
  field two[] = {&uid, &name};
  param ann[] = {std::string_view("ann")};
  // The number of fields is compared before any of them is written, so both variables keep their
  // first values.
  EXPECT_EQ(login.query_row(ann, two).text(),
            "sql: expected 4 destination arguments in Scan, not 2");
  EXPECT_EQ(uid, -1);
  EXPECT_EQ(name, "untouched");
}

// Columns are counted only when there is a row: a users table with a fifth
// column fails a login of a known name on the count, and of an unknown name
// on the missing row.
TEST_F(database_test, AUsersTableWithAFifthColumnFailsOnlyWhenARowIsRead) {
  run_sql(
      "ALTER TABLE users ADD COLUMN email TEXT;"
      "INSERT INTO users VALUES (1, 'ann', 'secret', 'admin', 'ann@example.org')");
  database db(db_path());
  prepared_statement login;
  ASSERT_TRUE(db.prepare("SELECT * FROM users WHERE name=?", login).ok());
  std::int64_t uid = 0;
  std::string name, password, role;
  field four[] = {&uid, &name, &password, &role};
  param ann[] = {std::string_view("ann")};
  param bob[] = {std::string_view("bob")};
  EXPECT_EQ(login.query_row(ann, four).text(),
            "sql: expected 5 destination arguments in Scan, not 4");
  EXPECT_EQ(login.query_row(bob, four).text(), "sql: no rows in result set");
}

TEST_F(database_test, ScanErrorsNameTheColumn) {
  // The points column has integer affinity: '12' is stored as the number 12, while '12a' does not
  // look like a number and stays text, to fail when it is read.
  run_sql(
      "INSERT INTO users VALUES (1, 'ann', 'secret', NULL);"
      "INSERT INTO activities VALUES (1, NULL, 5), (2, 'Run', '12a'), (3, 'Swim', '12');");
  database db(db_path());

  prepared_statement login;
  ASSERT_TRUE(db.prepare("SELECT * FROM users WHERE name=?", login).ok());
  std::int64_t uid = 0;
  std::string name, password, role;
  field user[] = {&uid, &name, &password, &role};
  param ann[] = {std::string_view("ann")};
  // Columns are counted from 0, so role, the fourth, has index 3.
  EXPECT_EQ(login.query_row(ann, user).text(),
            "sql: Scan error on column index 3, name \"role\": "
            "converting NULL to string is unsupported");
  EXPECT_EQ(password, "secret");  // the fields before the failing one are read

  result_set rows;
  ASSERT_TRUE(db.query("SELECT * FROM activities", rows).ok());
  std::int64_t tid = 0, points = 0;
  field task[] = {&tid, &name, &points};
  ASSERT_TRUE(rows.next());
  EXPECT_EQ(rows.read_row(task).text(),
            "sql: Scan error on column index 1, name \"name\": "
            "converting NULL to string is unsupported");
  ASSERT_TRUE(rows.next());  // the result set stays open after a failed read
  EXPECT_EQ(rows.read_row(task).text(),
            "sql: Scan error on column index 2, name \"points\": "
            "converting text (\"12a\") to a int: invalid syntax");
  ASSERT_TRUE(rows.next());
  EXPECT_TRUE(rows.read_row(task).ok());
  EXPECT_EQ(points, 12);
  EXPECT_FALSE(rows.next());
  EXPECT_TRUE(rows.failure().ok());

  result_set odd;
  // Once C++ and SQL quoting are undone, the column is named say "hi", then a backslash, a tab and
  // now. The message quotes the name again, with the quotes, the backslash and the tab each
  // written as an escape.
  ASSERT_TRUE(db.query("SELECT NULL AS \"say \"\"hi\"\"\\\tnow\"", odd).ok());
  ASSERT_TRUE(odd.next());
  field one[] = {&points};
  EXPECT_EQ(odd.read_row(one).text(),
            "sql: Scan error on column index 0, name \"say \\\"hi\\\"\\\\\\tnow\": "
            "converting NULL to int is unsupported");
}

TEST_F(database_test, ReadingBeforeNextFails) {
  database db(db_path());
  result_set rows;
  ASSERT_TRUE(db.query("SELECT 1", rows).ok());
  std::int64_t one = 0;
  field fields[] = {&one};
  // The query does have a row, so it is the missing next() that is refused and not an empty
  // result.
  EXPECT_EQ(rows.read_row(fields).text(), "sql: Scan called without calling Next");
}

TEST_F(database_test, NoLockOutlivesAnOperation) {
  run_sql("INSERT INTO activities VALUES (1, 'Run', 5), (2, 'Swim', 8)");
  database db(db_path());
  prepared_statement select;
  ASSERT_TRUE(db.prepare("SELECT * FROM activities", select).ok());
  std::int64_t tid = 0, points = 0;
  std::string name;
  field task[] = {&tid, &name, &points};
  // The second row is left unread, and a SQLite statement stopped there would keep its read lock
  // until reset; query_row has to reset it before returning.
  ASSERT_TRUE(select.query_row({}, task).ok());  // reads the first of two rows
  EXPECT_EQ(name, "Run");
  EXPECT_TRUE(writable_without_waiting(db_path()));
  ASSERT_TRUE(select.execute({}).ok());  // a row is a success too
  EXPECT_TRUE(writable_without_waiting(db_path()));
  // The wrong count is found with a row at hand, so this failing path has to give up the read lock
  // as well.
  field too_few[] = {&tid};
  EXPECT_FALSE(select.query_row({}, too_few).ok());
  EXPECT_TRUE(writable_without_waiting(db_path()));

  result_set rows;
  ASSERT_TRUE(db.query("SELECT * FROM activities", rows).ok());
  ASSERT_TRUE(rows.next());
  EXPECT_FALSE(writable_without_waiting(db_path()));  // the open result set reads
  while (rows.next()) {
  }
  EXPECT_TRUE(writable_without_waiting(db_path()));  // released at the end

  // This time a row stays unread, so it is the destruction of the moved-to set that has to end the
  // read, not the end of the rows.
  ASSERT_TRUE(db.query("SELECT * FROM activities", rows).ok());
  ASSERT_TRUE(rows.next());
  { result_set moved = std::move(rows); }  // released by the destructor
  EXPECT_TRUE(writable_without_waiting(db_path()));
}

TEST_F(database_test, AResultSetOwnsItsConnectionUntilReleased) {
  database db(db_path());
  result_set first;
  ASSERT_TRUE(db.query("SELECT 1", first).ok());
  result_set second;
  ASSERT_TRUE(db.query("SELECT 2", second).ok());
  EXPECT_EQ(db.open_connections(), 2u);
  first.release();
  // The second call must change nothing, as the connection is already back in the pool.
  first.release();
  result_set third;
  ASSERT_TRUE(db.query("SELECT 3", third).ok());  // takes the connection given back
  EXPECT_EQ(db.open_connections(), 2u);
}

TEST_F(database_test, AReleasedStatementIsClosed) {
  database db(db_path());
  prepared_statement insert;
  // The SQL takes no parameters, so an execute that wrongly went through would add a row; the
  // count of 0 at the end rules that out.
  ASSERT_TRUE(db.prepare("INSERT INTO activities (name, points) VALUES ('Run', 1)", insert).ok());
  insert.release();
  insert.release();
  EXPECT_EQ(insert.execute({}).text(), "sql: statement is closed");
  prepared_statement never_prepared;
  EXPECT_EQ(never_prepared.execute({}).text(), "sql: statement is closed");
  EXPECT_EQ(count_rows(db, "activities"), 0);
}

// Holds `n` result sets open at once, each on a connection of its own, then
// releases them all.
void hold_connections_at_once(database& db, int n, std::size_t& open_at_peak) {
  // The completion function runs once, when the last thread arrives and before any is let go, so
  // it counts while all n result sets are still open. std::barrier requires it to be noexcept.
  std::barrier all_open(n, [&]() noexcept { open_at_peak = db.open_connections(); });
  // Declared after the barrier and so destroyed first: the threads are joined before the barrier
  // they use goes away.
  std::vector<std::jthread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      result_set rows;
      // EXPECT rather than ASSERT, which would return before reaching the barrier and leave the
      // other threads waiting for good.
      EXPECT_TRUE(db.query("SELECT * FROM activities", rows).ok());
      all_open.arrive_and_wait();
    });
  }
}

TEST_F(database_test, ThePoolKeepsAtMostTwoIdleConnections) {
  database db(db_path());
  std::size_t peak = 0;
  hold_connections_at_once(db, 12, peak);
  EXPECT_EQ(peak, 12u);
  // Of the 12 connections that came back, ten were closed and two kept idle.
  EXPECT_EQ(db.open_connections(), 2u);
}

// Closing a connection never reaches for the exclusive lock that a
// checkpoint on close needs (it would make every connection opening at that
// moment sleep in the busy handler): even the last close leaves the log.
TEST_F(database_test, ClosingConnectionsLeavesTheWriteAheadLog) {
  // WAL mode is recorded in the file, so the handle's connections use it without setting it.
  run_sql("PRAGMA journal_mode=WAL;");
  {
    database db(db_path());
    prepared_statement insert;
    ASSERT_TRUE(db.prepare("INSERT INTO activities (name, points) VALUES (?,?)", insert).ok());
    param run[] = {std::string_view("Run"), std::int64_t{5}};
    ASSERT_TRUE(insert.execute(run).ok());
    insert.release();
    std::size_t peak = 0;
    // Four connections at once exceed the two kept idle, so some close on their return and the
    // rest when the handle is destroyed.
    hold_connections_at_once(db, 4, peak);
  }
  // By default SQLite checkpoints and deletes the log when the last connection closes, so a file
  // still here shows that this step was left out.
  EXPECT_TRUE(std::filesystem::exists(db_path() + "-wal"));
  database again(db_path());
  EXPECT_EQ(count_rows(again, "activities"), 1);
}

TEST_F(database_test, AStatementRunsFromManyThreadsAtOnce) {
  database db(db_path());
  prepared_statement insert;
  ASSERT_TRUE(db.prepare("INSERT INTO history (uid, taskid, time, pointsGained) "
                         "VALUES (?, ?, ?, ?)",
                         insert)
                  .ok());
  constexpr int threads = 8, rounds = 40;
  {
    // The inner block joins the workers before the rows are counted: 8 threads of 40 inserts make
    // 320.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      // t is copied because the loop goes on changing it while the threads run; the shared
      // statement is captured by reference.
      workers.emplace_back([&, t] {
        for (int i = 0; i < rounds; ++i) {
          param row[] = {std::int64_t{t}, std::int64_t{i}, std::string_view("2023-07-01"),
                         std::int64_t{1}};
          EXPECT_TRUE(insert.execute(row).ok());
        }
      });
    }
  }
  EXPECT_EQ(count_rows(db, "history"), threads * rounds);
  EXPECT_LE(db.open_connections(), 2u);
  insert.release();
}

TEST_F(database_test, StatementsSurviveTheirConnectionsBeingClosed) {
  run_sql("INSERT INTO activities VALUES (1, 'Run', 5)");
  database db(db_path());
  prepared_statement select;
  ASSERT_TRUE(db.prepare("SELECT points FROM activities WHERE tid=?", select).ok());
  // Compile the statement on several connections at once; all but two are
  // closed as they come back, finalizing their copies of it.
  {
    constexpr int n = 6;
    std::barrier all_running(n);
    std::vector<std::jthread> workers;
    for (int i = 0; i < n; ++i) {
      workers.emplace_back([&] {
        // Each thread holds a connection of its own meanwhile, so that no
        // connection is idle and every query below needs one more.
        result_set hold;
        EXPECT_TRUE(db.query("SELECT 1", hold).ok());
        all_running.arrive_and_wait();
        std::int64_t points = 0;
        field fields[] = {&points};
        param tid[] = {std::int64_t{1}};
        EXPECT_TRUE(select.query_row(tid, fields).ok());
        // Holds back every thread's own connection until all have queried. One returned earlier
        // could serve a later query, and the statement would then be compiled on fewer
        // connections.
        all_running.arrive_and_wait();
      });
    }
  }
  EXPECT_EQ(db.open_connections(), 2u);
  std::int64_t points = 0;
  field fields[] = {&points};
  param tid[] = {std::int64_t{1}};
  // Whichever idle connection serves this, the statement must still run, although copies of it
  // went with the closed connections.
  EXPECT_TRUE(select.query_row(tid, fields).ok());
  EXPECT_EQ(points, 5);
}

TEST_F(database_test, ReleaseWaitsForAConnectionInUse) {
  database db(db_path());
  prepared_statement insert;
  ASSERT_TRUE(db.prepare("INSERT INTO activities (name, points) VALUES ('Run', 1)", insert).ok());
  result_set rows;
  ASSERT_TRUE(db.query("SELECT 1", rows).ok());  // takes the connection it was compiled on
  insert.release();                              // freed when that connection comes back
  // The handle counts as closed at once, even though freeing the compiled statement has to wait
  // for the connection.
  EXPECT_EQ(insert.execute({}).text(), "sql: statement is closed");
  rows.release();
  EXPECT_EQ(db.open_connections(), 1u);
  EXPECT_EQ(count_rows(db, "activities"), 0);
}

TEST_F(database_test, HandlesMayOutliveTheDatabase) {
  // Both handles are declared outside the block, so they are still alive when the database object
  // is destroyed.
  prepared_statement insert;
  result_set rows;
  {
    database db(db_path());
    ASSERT_TRUE(db.prepare("INSERT INTO activities (name, points) VALUES ('Run', 1)", insert).ok());
    ASSERT_TRUE(db.query("SELECT 1", rows).ok());
  }
  // Running and stepping still work, so the handles themselves keep what they need of the
  // database.
  EXPECT_TRUE(insert.execute({}).ok());
  EXPECT_TRUE(rows.next());
}

}  // namespace
}  // namespace store
