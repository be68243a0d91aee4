// Login: POST /login checks a name and a password against table users. A
// stored password is a crypt(3) hash string, verified by hashing the
// submitted password, a lock mark that nothing matches, or plain text,
// compared byte for byte. No answer ever
// carries a password: the member "password" is always "", and every request
// of these tests checks that neither a stored nor the submitted password
// shows anywhere in the answer's bytes. On each engine.
#include <crypt.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service_fixture.h"

#ifndef TALLY_PASSWD
#error "TALLY_PASSWD must name the built password hashing tool"
#endif

namespace tally::blackbox {
namespace {

// ---------------------------------------------------------------------------
// Password hashes for the fixtures.

// The standard output of `program` run with `input` as its standard input;
// a failure when it cannot be run or does not exit with status 0.
result<std::string> run_with_input(const char* program, std::string_view input) {
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return failure{"pipe failed"};
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return failure{"pipe failed"};
  }
  // The input is in the pipe before the child exists, so no write can meet a
  // reader that has gone; it is far smaller than a pipe's buffer.
  bool written = ::write(to_child[1], input.data(), input.size()) == ssize_t(input.size());
  ::close(to_child[1]);
  pid_t child = written ? ::fork() : -1;
  if (child == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    ::execl(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::string output;
  char chunk[512];
  for (ssize_t got; child > 0 && (got = ::read(from_child[0], chunk, sizeof chunk)) > 0;) {
    output.append(chunk, std::size_t(got));
  }
  ::close(from_child[0]);
  if (child < 0) return failure{std::string("cannot start ") + program};
  int wait_status = 0;
  if (::waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status) ||
      WEXITSTATUS(wait_status) != 0) {
    return failure{std::string(program) + " failed; its output: " + output};
  }
  return output;
}

bool is_hash_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/' || c == '$';
}

// The hash that build/tally-passwd prints for `password`: one line holding a
// yescrypt hash string.
result<std::string> tally_passwd_hash(const std::string& password) {
  auto printed = run_with_input(TALLY_PASSWD, password + "\n");
  if (!printed.ok()) return printed;
  std::string hash = printed.value();
  if (hash.empty() || hash.back() != '\n') return failure{"no line printed: " + hash};
  hash.pop_back();
  if (!hash.starts_with("$y$") || !std::all_of(hash.begin(), hash.end(), is_hash_character)) {
    return failure{"not a yescrypt hash string: " + printed.value()};
  }
  return hash;
}

// A hash string of `password` by the crypt(3) method of `prefix`, with a
// fresh salt and the method's default cost.
result<std::string> crypt_hash(const char* prefix, const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (::crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    return failure{std::string("no salt for ") + prefix};
  }
  auto work = std::make_unique<crypt_data>();
  const char* hash = ::crypt_rn(password.c_str(), setting, work.get(), sizeof *work);
  if (hash == nullptr || hash[0] == '*') return failure{std::string("cannot hash with ") + prefix};
  return std::string(hash);
}

// ---------------------------------------------------------------------------
// The standard users table.

enum class stored_as {
  plain,
  tally_passwd,
  sha512crypt,
  bcrypt,
  md5crypt,
  locked_hash,  // "!" before the tally-passwd hash: an account locked as shadow(5) marks it
  locked_star,  // "*": an account that never had a password
};

struct fixture_user {
  std::int64_t uid;
  const char* name;
  // The right password. None of them holds a character that JSON escapes,
  // so a leak would show as these very bytes.
  const char* password;
  const char* role;
  stored_as form;
};

const fixture_user fixture_users[] = {
    {7, "ann", "Secret-1", "admin", stored_as::plain},
    {8, "bob", "Tr0ub4dor-3", "member", stored_as::tally_passwd},
    {9, "cyd", "Lamp-Post-9", "member", stored_as::sha512crypt},
    {10, "dee", "Blue-Whale-2", "coach", stored_as::bcrypt},
    {11, "eve", "", "guest", stored_as::plain},
    {12, "fay", "Sun-Rise-4", "member", stored_as::md5crypt},
    {13, "gil", "Kite-Tail-5", "member", stored_as::locked_hash},
    {14, "hal", "Moon-Dust-6", "member", stored_as::locked_star},
};

const fixture_user& fixture_user_named(std::string_view name) {
  return *std::find_if(std::begin(fixture_users), std::end(fixture_users),
                       [&](const fixture_user& u) { return u.name == name; });
}

result<std::string> stored_form(const fixture_user& user) {
  switch (user.form) {
    case stored_as::plain:
      return std::string(user.password);
    case stored_as::tally_passwd:
      return tally_passwd_hash(user.password);
    case stored_as::sha512crypt:
      return crypt_hash("$6$", user.password);
    case stored_as::bcrypt:
      return crypt_hash("$2b$", user.password);
    case stored_as::md5crypt:
      return crypt_hash("$1$", user.password);
    case stored_as::locked_hash: {
      auto hash = tally_passwd_hash(user.password);
      if (!hash.ok()) return hash;
      return "!" + hash.value();
    }
    case stored_as::locked_star:
      return std::string("*");
  }
  return failure{"unknown form"};
}

const engine_sql users_schema = {
    "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL, password TEXT NOT NULL, "
    "role TEXT);\n",
    "CREATE TABLE users (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, name text NOT "
    "NULL, "
    "password text NOT NULL, role text);\n"};

// ---------------------------------------------------------------------------
// Bodies.

std::string login_body(std::string_view name, std::string_view password) {
  return R"({"name":")" + std::string(name) + R"(","password":")" + std::string(password) + R"("})";
}

// The answer to a login that failed: the submitted record without its
// password.
std::string echo_json(std::string_view name) {
  return "{\n    \"name\": \"" + std::string(name) + "\",\n    \"password\": \"\"\n}";
}

// The answer to a login that succeeded: the user's record without its
// password.
std::string user_json(std::int64_t uid, std::string_view name, std::string_view role) {
  return "{\n    \"uid\": " + std::to_string(uid) + ",\n    \"name\": \"" + std::string(name) +
         "\",\n    \"password\": \"\",\n    \"role\": \"" + std::string(role) + "\"\n}";
}

class login : public service_test {
 protected:
  // Starts the service on a users table of `fixture_users`, each password
  // in its stored form. Call through ASSERT_NO_FATAL_FAILURE.
  void start_with_fixture_users() {
    std::string rows_sql;
    for (const auto& user : fixture_users) {
      auto stored = stored_form(user);
      ASSERT_TRUE(stored.ok()) << user.name << ": " << stored.error();
      rows_sql += "INSERT INTO users VALUES (" + std::to_string(user.uid) + ", '" + user.name +
                  "', '" + stored.value() + "', '" + user.role + "');\n";
      stored_.emplace_back(user.name, stored.value());
    }
    ASSERT_NO_FATAL_FAILURE(start_service(fixture_sql(users_schema, rows_sql)));
  }

  // Starts the service on `db`, whose users rows store `stored_passwords`.
  void start_with_users(const engine_sql& db, std::vector<std::string> stored_passwords) {
    for (auto& password : stored_passwords) stored_.emplace_back("", std::move(password));
    ASSERT_NO_FATAL_FAILURE(start_service(db));
  }

  // The stored form of the password of the fixture user `name`.
  std::string stored_password_of(std::string_view name) const {
    for (const auto& [user, stored] : stored_) {
      if (user == name) return stored;
    }
    return {};
  }

  // POST /login with `body`, whose password is `submitted`. Whatever the
  // outcome, the answer must not hold that password nor any stored one.
  response post_login(std::string_view body, std::string_view submitted) {
    auto answer = exchange(request_bytes("POST", "/login", body));
    auto expect_absent = [&](std::string_view secret) {
      if (secret.empty()) return;
      EXPECT_EQ(answer.raw.find(secret), std::string::npos)
          << "the answer carries the password \"" << secret << "\":\n"
          << answer.raw;
    };
    expect_absent(submitted);
    for (const auto& [user, stored] : stored_) expect_absent(stored);
    return answer;
  }

  // Expects the request's access-log line and nothing on standard error.
  void expect_no_recovery_record(int status) {
    expect_log_line(status, "POST", "/login");
    EXPECT_EQ(running_service().stderr_text(), "");
  }

 private:
  std::vector<std::pair<std::string, std::string>> stored_;  // name, stored password
};

// ---------------------------------------------------------------------------
// The right password.

struct accepted_case {
  const char* label;
  const char* user;
  std::string body;
  std::string submitted;
};

const accepted_case accepted_cases[] = {
    {"plain_text_row", "ann", login_body("ann", "Secret-1"), "Secret-1"},
    {"yescrypt_hash_made_by_tally_passwd", "bob", login_body("bob", "Tr0ub4dor-3"), "Tr0ub4dor-3"},
    {"sha512crypt_hash", "cyd", login_body("cyd", "Lamp-Post-9"), "Lamp-Post-9"},
    {"bcrypt_hash", "dee", login_body("dee", "Blue-Whale-2"), "Blue-Whale-2"},
    {"stored_empty_password_and_no_password_member", "eve", R"({"name":"eve"})", ""},
    {"md5crypt_hash", "fay", login_body("fay", "Sun-Rise-4"), "Sun-Rise-4"},
    {"extra_role_member_is_ignored", "ann", R"({"name":"ann","password":"Secret-1","role":"root"})",
     "Secret-1"},
};

void PrintTo(const accepted_case& c, std::ostream* out) { *out << c.label; }

class accepted_login : public engine_case_test<accepted_case, login> {};

TEST_P(accepted_login, answers_the_user_record_without_its_password) {
  const auto& c = the_case();
  ASSERT_NO_FATAL_FAILURE(start_with_fixture_users());
  const auto& user = fixture_user_named(c.user);

  auto answer = post_login(c.body, c.submitted);

  auto body = user_json(user.uid, user.name, user.role);
  expect_answer(answer, "HTTP/1.1 200 OK", json_fields(body), body);
  expect_no_recovery_record(200);
}

INSTANTIATE_TEST_SUITE_P(users, accepted_login, on_each_engine(accepted_cases),
                         engine_case_names<&accepted_case::label>());

// ---------------------------------------------------------------------------
// A wrong password: 404 with the echo, and no request failure.

struct refused_case {
  std::string label;
  std::string user;
  std::optional<std::string> submitted;  // none: the stored text itself
};

std::vector<refused_case> refused_cases() {
  std::vector<refused_case> cases;
  for (const char* name : {"ann", "bob"}) {
    const std::string right = fixture_user_named(name).password;
    std::string other_case = right;
    other_case[0] = char(std::islower(static_cast<unsigned char>(right[0]))
                             ? std::toupper(static_cast<unsigned char>(right[0]))
                             : std::tolower(static_cast<unsigned char>(right[0])));
    const std::string user = name;
    cases.push_back({user + "_differing_in_case", user, other_case});
    cases.push_back({user + "_with_trailing_blank", user, right + " "});
    cases.push_back({user + "_less_the_last_character", user, right.substr(0, right.size() - 1)});
    cases.push_back({user + "_with_a_character_added", user, right + "x"});
    cases.push_back({user + "_empty", user, ""});
  }
  // A hash string is checked by hashing what is submitted, never by
  // comparing it with the submitted text.
  for (const char* name : {"bob", "cyd", "dee", "fay"}) {
    cases.push_back({std::string(name) + "_submitting_the_stored_hash", name, std::nullopt});
  }
  // A locked account signs in neither with its password nor with the text
  // stored for it.
  for (const char* name : {"gil", "hal"}) {
    const std::string user = name;
    cases.push_back({user + "_locked_with_its_password", user, fixture_user_named(name).password});
    cases.push_back({user + "_locked_with_the_stored_text", user, std::nullopt});
  }
  return cases;
}

void PrintTo(const refused_case& c, std::ostream* out) { *out << c.label; }

class refused_password : public engine_case_test<refused_case, login> {};

TEST_P(refused_password, answers_404_with_the_echo_and_no_recovery_record) {
  const auto& c = the_case();
  ASSERT_NO_FATAL_FAILURE(start_with_fixture_users());
  const std::string submitted = c.submitted.value_or(stored_password_of(c.user));
  ASSERT_FALSE(submitted.empty() && !c.submitted) << "no stored password for " << c.user;

  auto answer = post_login(login_body(c.user, submitted), submitted);

  auto body = echo_json(c.user);
  expect_answer(answer, "HTTP/1.1 404 Not Found", json_fields(body), body);
  expect_no_recovery_record(404);
}

INSTANTIATE_TEST_SUITE_P(users, refused_password, on_each_engine(refused_cases()),
                         engine_case_names<&refused_case::label>());

// ---------------------------------------------------------------------------
// A row that is missing or cannot be read, or a query that cannot be
// prepared: a request failure after the answer, if any was written.

struct failed_lookup_case {
  const char* label;
  engine_sql db;
  std::vector<std::string> stored_passwords;
  const char* status_line;
  std::string body;                             // the answer's body: the echo, or empty for a 500
  const char* failure_text;                     // the failure text line of the recovery record
  const char* postgres_failure_text = nullptr;  // when PostgreSQL's differs
};

const failed_lookup_case failed_lookup_cases[] = {
    {"unknown_name",
     fixture_sql(users_schema, "INSERT INTO users VALUES (7, 'ann', 'Secret-1', 'admin');"),
     {"Secret-1"},
     "HTTP/1.1 404 Not Found",
     echo_json("zed"),
     "sql: no rows in result set"},
    {"null_role",
     fixture_sql(users_schema, "INSERT INTO users VALUES (7, 'zed', 'Secret-1', NULL);"),
     {"Secret-1"},
     "HTTP/1.1 404 Not Found",
     echo_json("zed"),
     R"(sql: Scan error on column index 3, name "role": converting NULL to string is unsupported)"},
    {"fifth_column",
     fixture_sql(engine_sql{"CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, password TEXT, "
                            "role TEXT, email TEXT);",
                            "CREATE TABLE users (id bigint PRIMARY KEY, name text, password text, "
                            "role text, email text);"},
                 "INSERT INTO users VALUES (7, 'zed', 'Secret-1', 'admin', 'z@example.org');"),
     {"Secret-1"},
     "HTTP/1.1 404 Not Found",
     echo_json("zed"),
     "sql: expected 5 destination arguments in Scan, not 4"},
    {"no_users_table",
     fixture_sql(activities_table),
     {},
     "HTTP/1.1 500 Internal Server Error",
     "",
     "no such table: users",
     R"(relation "users" does not exist)"},
};

void PrintTo(const failed_lookup_case& c, std::ostream* out) { *out << c.label; }

class failed_lookup : public engine_case_test<failed_lookup_case, login> {};

// Runs in debug mode, which reports the status that the failure could not
// set once the 404 had gone out.
TEST_P(failed_lookup, answers_and_writes_a_recovery_record) {
  const auto& c = the_case();
  const std::string_view failure_text = for_engine(
      c.failure_text, c.postgres_failure_text ? c.postgres_failure_text : c.failure_text);
  ASSERT_NO_FATAL_FAILURE(start_with_users(c.db, c.stored_passwords));

  auto answer = post_login(login_body("zed", "Secret-1"), "Secret-1");

  bool answered_404 = !c.body.empty();
  expect_answer(answer, c.status_line,
                answered_404 ? json_fields(c.body) : std::vector<std::string>{"Content-Length: 0"},
                c.body);
  auto& svc = running_service();
  const std::string record_text = "\n" + std::string(failure_text) + "\n";
  EXPECT_TRUE(wait_until([&] { return svc.stderr_text().find(record_text) != std::string::npos; }))
      << "no recovery record with \"" << failure_text << "\"; standard error:\n"
      << svc.stderr_text();
  EXPECT_NE(svc.stderr_text().find("[Recovery] "), std::string::npos) << svc.stderr_text();
  EXPECT_EQ(svc.stderr_text().find("Secret-1"), std::string::npos)
      << "the recovery record carries the password:\n"
      << svc.stderr_text();

  expect_log_line(answer.status, "POST", "/login");
  auto out = lines_of(svc.stdout_text());
  auto warning = std::find_if(out.begin(), out.end(), [](const std::string& line) {
    return line.find("[WARNING] Headers were already written. Wanted to override status code") !=
           std::string::npos;
  });
  auto log_line = std::find_if(out.begin(), out.end(), [&](const std::string& line) {
    return std::regex_match(line, access_log_line(answer.status, "POST", "/login"));
  });
  if (answered_404) {
    ASSERT_NE(warning, out.end()) << "no status-override warning:\n" << svc.stdout_text();
    EXPECT_TRUE(warning->ends_with(
        "[WARNING] Headers were already written. Wanted to override status code 404 with 500"))
        << *warning;
    EXPECT_LT(warning - out.begin(), log_line - out.begin())
        << "the warning must come before the access-log line:\n"
        << svc.stdout_text();
  } else {
    EXPECT_EQ(warning, out.end()) << "a warning with nothing sent:\n" << svc.stdout_text();
  }
}

INSTANTIATE_TEST_SUITE_P(tables, failed_lookup, on_each_engine(failed_lookup_cases),
                         engine_case_names<&failed_lookup_case::label>());

// ---------------------------------------------------------------------------
// Bodies that cannot be bound: 400 before any query. The database has no
// users table, so a query would leave a recovery record.

struct unbound_case {
  const char* label;
  std::string body;
  std::string submitted;
  std::string echo;
};

const unbound_case unbound_cases[] = {
    {"empty_body", "", "", echo_json("")},
    {"not_json", "name=ann&password=Secret-1", "Secret-1", echo_json("")},
    {"password_as_number", R"({"name":"ann","password":12345678})", "12345678", echo_json("ann")},
    // Binding goes on after the faulty member: the password is bound, and
    // must still not be echoed.
    {"name_as_number_before_a_password", R"({"name":7,"password":"Secret-1"})", "Secret-1",
     echo_json("")},
};

void PrintTo(const unbound_case& c, std::ostream* out) { *out << c.label; }

class unbound_login : public engine_case_test<unbound_case, login> {};

TEST_P(unbound_login, answers_400_with_the_echo_and_runs_no_query) {
  const auto& c = the_case();
  ASSERT_NO_FATAL_FAILURE(start_with_users(fixture_sql(activities_table), {}));

  auto answer = post_login(c.body, c.submitted);

  // The head went out before the JSON renderer could name its type.
  expect_answer(answer, "HTTP/1.1 400 Bad Request", derived_text_fields(c.echo), c.echo);
  expect_no_recovery_record(400);
}

INSTANTIATE_TEST_SUITE_P(bodies, unbound_login, on_each_engine(unbound_cases),
                         engine_case_names<&unbound_case::label>());

// ---------------------------------------------------------------------------

class login_rows : public engine_test_of<login> {};

TEST_P(login_rows, of_a_name_held_by_two_rows_only_the_first_row_counts) {
  ASSERT_NO_FATAL_FAILURE(
      start_with_users(fixture_sql(users_schema,
                                   "INSERT INTO users VALUES (7, 'ann', 'First-pass', 'admin');"
                                   "INSERT INTO users VALUES (8, 'ann', 'Second-pass', 'member');"),
                       {"First-pass", "Second-pass"}));

  auto second = post_login(login_body("ann", "Second-pass"), "Second-pass");
  auto first = post_login(login_body("ann", "First-pass"), "First-pass");

  expect_answer(second, "HTTP/1.1 404 Not Found", json_fields(echo_json("ann")), echo_json("ann"));
  auto body = user_json(7, "ann", "admin");
  expect_answer(first, "HTTP/1.1 200 OK", json_fields(body), body);
  expect_log_line(200, "POST", "/login");
  EXPECT_EQ(running_service().stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(engines, login_rows, each_engine, engine_names);

}  // namespace
}  // namespace tally::blackbox
