// The service under a long mixed load: 200 clients for TALLY_SOAK_SECONDS
// (60 by default) call every route and fetch static files, on kept-alive and
// on fresh connections, and some of them go away halfway or send what is no
// request. Afterwards every insert answered 200 is a row and no row is one
// that was refused or never sent whole; the process is the one that started,
// its descriptors and memory are back near where a warm-up left them, and
// it still answers as before.
#include <crypt.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr int client_count = 200;
// Rows each client may insert into each table in the warm-up and in the
// run, spread over each, so that the listings stay below 100 KiB.
constexpr int warm_up_inserts = 2;
constexpr int run_inserts = 4;
// Every answer comes within this, the database's busy timeout included.
constexpr auto answer_timeout = 20s;

std::chrono::seconds soak_duration() {
  const char* text = std::getenv("TALLY_SOAK_SECONDS");
  int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// ---------------------------------------------------------------------------
// The fixture: a database in WAL mode, as the service is run, and front-end
// files of a few sizes.

const std::string user_password = "Soak-Pass-1";

// A SHA-256 crypt hash of the user's password at the method's lowest cost,
// so that logins cost little next to the rest of the load.
result<std::string> cheap_hash(const std::string& password) {
  auto work = std::make_unique<crypt_data>();
  const char* hash =
      ::crypt_rn(password.c_str(), "$5$rounds=1000$soaksoak", work.get(), sizeof *work);
  if (hash == nullptr || hash[0] == '*') return failure{"cannot make a SHA-256 crypt hash"};
  return std::string(hash);
}

database_sql soak_database(const std::string& password_hash) {
  return fixture_sql(std::string("PRAGMA journal_mode = WAL;\n") + std::string(activities_schema) +
                         "CREATE TABLE history (uid INTEGER NOT NULL, taskid INTEGER NOT NULL, "
                         "time TEXT NOT NULL UNIQUE, pointsGained INTEGER NOT NULL);\n"
                         "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                         "password TEXT NOT NULL, role TEXT NOT NULL);\n",
                     "INSERT INTO activities VALUES (1, 'Run', 5);\n"
                     "INSERT INTO users VALUES (1, 'kim', '" +
                         password_hash + "', 'admin');\n");
}

// A script of 10 KiB whose bytes differ along it, so that a wrong range shows.
std::string script_text() {
  std::string text;
  for (int line = 0; text.size() < 10 * 1024; ++line) {
    text += "let value" + std::to_string(line) + " = " + std::to_string(line * 7) + ";\n";
  }
  return text;
}

const std::string page_text = "<!doctype html>\n<title>tally</title>\n<p>tally</p>\n";
const std::string style_text = "body { margin: 0; }\n";

// ---------------------------------------------------------------------------
// The process seen from outside.

// The value of the line `name` (such as "Threads:") of /proc/<pid>/status.
long status_value(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::atol(line.c_str() + name.size());
  }
  return 0;
}

// VmRSS, the resident memory, in KiB; 0 when it cannot be read.
long resident_kib(pid_t pid) { return status_value(pid, "VmRSS:"); }

std::size_t open_descriptors(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

// How many open descriptors of `pid` are open on each target: a file's
// path, "socket", "pipe" or an anonymous inode.
using descriptor_counts = std::map<std::string, std::size_t>;
descriptor_counts descriptor_targets(pid_t pid) {
  descriptor_counts counts;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code gone;  // a descriptor may close while it is looked at
    std::string target = fs::read_symlink(it->path(), gone).string();
    if (gone) continue;
    if (target.starts_with("socket:")) target = "socket";
    if (target.starts_with("pipe:")) target = "pipe";
    ++counts[target];
  }
  return counts;
}

std::string describe(const descriptor_counts& counts) {
  std::string text;
  for (const auto& [target, n] : counts) text += "  " + std::to_string(n) + " on " + target + "\n";
  return text;
}

// `counts` without the entries of `files`.
descriptor_counts without(descriptor_counts counts, std::initializer_list<std::string> files) {
  for (const auto& file : files) counts.erase(file);
  return counts;
}

// Whether `pid` is a live process: not gone, not a zombie.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto after_name = text.rfind(')');
  if (after_name == std::string::npos || after_name + 2 >= text.size()) return false;
  char state = text[after_name + 2];
  return state != 'Z' && state != 'X';
}

// ---------------------------------------------------------------------------
// What the clients did.

// The unique names (and history times) of the inserts, by how they went.
struct insert_ledger {
  std::vector<std::string> acknowledged;    // answered 200: must be stored
  std::vector<std::string> refused;         // answered another status: must not be
  std::vector<std::string> unanswered;      // sent whole, answer not read: either
  std::vector<std::string> never_complete;  // cut off inside the body: must not be

  void add(const insert_ledger& other) {
    for (auto [into, from] :
         {std::pair{&acknowledged, &other.acknowledged}, std::pair{&refused, &other.refused},
          std::pair{&unanswered, &other.unanswered},
          std::pair{&never_complete, &other.never_complete}}) {
      into->insert(into->end(), from->begin(), from->end());
    }
  }
};

enum class action {
  list_tasks,
  list_history,
  page,
  script,
  script_head,
  script_range,
  style,
  login,
  wrong_login,
  add_task,
  complete_task,
  half_head,
  half_body,
  unread_answer,
  unread_insert,
  garbage,
  bad_request_line,
  oversized_head,
  invalid_json,
};
constexpr int action_count = int(action::invalid_json) + 1;

// How often each action is drawn, out of the sum of the weights.
constexpr int action_weights[action_count] = {
    10, 6, 6, 10, 4, 4, 6, 3, 3,  // reads, files, logins
    6,  6,                        // inserts, while the client's share lasts
    2,  2, 2, 1,                  // clients that go away
    1,  1, 1, 1,                  // requests that are none, or no task
};

const char* action_name(action a) {
  static const char* const names[action_count] = {
      "list_tasks",       "list_history",   "page",          "script",
      "script_head",      "script_range",   "style",         "login",
      "wrong_login",      "add_task",       "complete_task", "half_head",
      "half_body",        "unread_answer",  "unread_insert", "garbage",
      "bad_request_line", "oversized_head", "invalid_json"};
  return names[int(a)];
}

// One client's run: its own random sequence, kept connection and records.
class soak_client {
 public:
  soak_client(int id, int inserts, steady::time_point start, steady::time_point end)
      : id_(id),
        inserts_(inserts),
        random_(std::uint32_t(id) * 7919u + 1u),
        start_(start),
        end_(end) {}

  void run() {
    while (steady::now() < end_) {
      act(draw());
      std::this_thread::sleep_for(std::chrono::microseconds(random_() % 3000));
    }
  }

  const insert_ledger& ledger() const { return ledger_; }
  const std::vector<std::string>& problems() const { return problems_; }
  const std::map<action, int>& done() const { return done_; }
  std::size_t problem_count() const { return problem_count_; }

 private:
  action draw() {
    static const int total = [] {
      int sum = 0;
      for (int w : action_weights) sum += w;
      return sum;
    }();
    int pick = int(random_() % unsigned(total));
    for (int a = 0; a < action_count; ++a) {
      if ((pick -= action_weights[a]) < 0) return action(a);
    }
    return action::list_tasks;
  }

  // Inserts are spread over the run: by now the client may have made its
  // share of the time elapsed.
  bool may_insert(int made) const {
    double elapsed = std::chrono::duration<double>(steady::now() - start_).count();
    double whole = std::chrono::duration<double>(end_ - start_).count();
    return made < 1 + int(inserts_ * elapsed / whole) && made < inserts_;
  }

  std::string unique_name(std::string_view kind) {
    return "soak-" + std::string(kind) + "-" + std::to_string(id_) + "-" +
           std::to_string(serial_++);
  }

  void problem(action a, const std::string& text) {
    if (problems_.size() < 5) {
      problems_.push_back("client " + std::to_string(id_) + ", " + action_name(a) + ": " + text);
    }
    ++problem_count_;
  }

  // Sends `request` on the kept connection or on a fresh one (by chance) and
  // reads its answer. A connection that failed or is to be closed is dropped.
  result<response> ask(const std::string& request) {
    bool keep = random_() % 2 == 0;
    std::optional<http_client> fresh;
    std::optional<http_client>& on = keep ? kept_ : fresh;
    if (!on) {
      auto connected = http_client::connect(answer_timeout);
      if (!connected.ok()) return failure{connected.error()};
      on.emplace(std::move(connected.value()));
    }
    auto answer = on->exchange(request);
    bool closes = !answer.ok() || !answer->values("Connection").empty();
    if (closes) on.reset();
    return answer;
  }

  // Sends `bytes` on a fresh connection and closes it without reading.
  void send_and_leave(action a, const std::string& bytes) {
    auto client = http_client::connect(answer_timeout);
    if (!client.ok()) return problem(a, client.error());
    if (auto sent = client->send(bytes); !sent.ok()) problem(a, sent.error());
  }

  // Sends what is no request (or no task) on a fresh connection and expects
  // `status_line`. A head over the limit may be answered before it is sent
  // whole, so a failed send counts only when no answer came either.
  void expect_refusal(action a, const std::string& bytes, std::string_view status_line) {
    auto client = http_client::connect(answer_timeout);
    if (!client.ok()) return problem(a, client.error());
    auto sent = client->send(bytes);
    auto answer = client->read_response(bytes.substr(0, bytes.find(' ')));
    if (!answer.ok()) return problem(a, answer.error() + " (send: " + sent.error() + ")");
    if (answer->status_line != status_line) problem(a, "answered " + answer->raw);
  }

  void expect(action a, const result<response>& answer, std::string_view status_line,
              std::optional<std::string_view> body = std::nullopt) {
    if (!answer.ok()) return problem(a, "no answer: " + answer.error());
    if (answer->status_line != status_line || (body && answer->body != *body)) {
      problem(a, "answered " + answer->raw.substr(0, 400));
    }
  }

  void insert(action a, const std::string& name, const std::string& request) {
    auto answer = ask(request);
    if (!answer.ok()) {
      // It went out whole: stored or not, nobody can tell.
      ledger_.unanswered.push_back(name);
      return problem(a, "no answer: " + answer.error());
    }
    if (answer->status == 200) {
      ledger_.acknowledged.push_back(name);
    } else {
      // A refused insert is allowed (the database may stay busy beyond its
      // timeout), a stored refused one is not.
      ledger_.refused.push_back(name);
      if (answer->status != 304) problem(a, "answered " + answer->raw);
    }
  }

  std::string task_body(const std::string& name) {
    return R"({"name":")" + name + R"(","points":)" + std::to_string(serial_) + "}";
  }
  std::string completion_body(const std::string& time) {
    return R"({"uid":)" + std::to_string(id_) + R"(,"tid":1,"time":")" + time +
           R"(","pointsGained":2})";
  }

  void act(action a) {
    static const std::string script = script_text();
    ++done_[a];
    switch (a) {
      case action::list_tasks: {
        auto answer = ask(request_bytes("GET", "/getTasks"));
        expect(a, answer, "HTTP/1.1 200 OK");
        if (answer.ok() && !answer->body.starts_with("{\n    \"tasks\": [\n")) {
          problem(a, "listed " + answer->body.substr(0, 200));
        }
        return;
      }
      case action::list_history:
        return expect(a, ask(request_bytes("GET", "/getHistory")), "HTTP/1.1 200 OK");
      case action::page:
        return expect(a, ask(request_bytes("GET", "/")), "HTTP/1.1 200 OK", page_text);
      case action::script:
        return expect(a, ask(request_bytes("GET", "/frontend/app.js")), "HTTP/1.1 200 OK", script);
      case action::script_head: {
        auto answer = ask(request_bytes("HEAD", "/frontend/app.js"));
        expect(a, answer, "HTTP/1.1 200 OK", "");
        if (answer.ok() && answer->values("Content-Length") !=
                               std::vector<std::string>{std::to_string(script.size())}) {
          problem(a, "answered " + answer->raw);
        }
        return;
      }
      case action::script_range:
        return expect(a,
                      ask(with_fields(request_bytes("GET", "/frontend/app.js"),
                                      "Range: bytes=1000-1999\r\n")),
                      "HTTP/1.1 206 Partial Content", std::string_view(script).substr(1000, 1000));
      case action::style:
        return expect(a, ask(request_bytes("GET", "/frontend/style.css")), "HTTP/1.1 200 OK",
                      style_text);
      case action::login: {
        auto answer = ask(request_bytes("POST", "/login",
                                        R"({"name":"kim","password":")" + user_password + R"("})"));
        expect(a, answer, "HTTP/1.1 200 OK");
        if (answer.ok() && answer->body.find("\"role\": \"admin\"") == std::string::npos) {
          problem(a, "answered " + answer->raw);
        }
        return;
      }
      case action::wrong_login:
        return expect(a,
                      ask(request_bytes("POST", "/login", R"({"name":"kim","password":"nope"})")),
                      "HTTP/1.1 404 Not Found");
      case action::add_task: {
        if (!may_insert(tasks_made_)) return;
        ++tasks_made_;
        auto name = unique_name("task");
        return insert(a, name, request_bytes("POST", "/addTask", task_body(name)));
      }
      case action::complete_task: {
        if (!may_insert(completions_made_)) return;
        ++completions_made_;
        auto time = unique_name("done");
        return insert(a, time, request_bytes("POST", "/completeTask", completion_body(time)));
      }
      case action::half_head:
        return send_and_leave(a, "POST /addTask HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Le");
      case action::half_body: {
        auto name = unique_name("cut");
        auto request = request_bytes("POST", "/addTask", task_body(name));
        ledger_.never_complete.push_back(name);
        return send_and_leave(a, request.substr(0, request.size() - task_body(name).size() / 2));
      }
      case action::unread_answer:
        return send_and_leave(a, request_bytes("GET", "/getHistory"));
      case action::unread_insert: {
        if (!may_insert(tasks_made_)) return;
        ++tasks_made_;
        auto name = unique_name("task");
        ledger_.unanswered.push_back(name);
        return send_and_leave(a, request_bytes("POST", "/addTask", task_body(name)));
      }
      case action::garbage:
        return expect_refusal(a, "\x16\x03\x01\x02garbage\r\n\r\n", "HTTP/1.1 400 Bad Request");
      case action::bad_request_line:
        return expect_refusal(a, "GET /getTasks\r\nHost: 127.0.0.1:8080\r\n\r\n",
                              "HTTP/1.1 400 Bad Request");
      case action::oversized_head:
        return expect_refusal(a,
                              with_fields(request_bytes("GET", "/getTasks"),
                                          "X-Pad: " + std::string(70 * 1024, 'a') + "\r\n"),
                              "HTTP/1.1 431 Request Header Fields Too Large");
      case action::invalid_json:
        return expect(a, ask(request_bytes("POST", "/addTask", R"({"name":"soak-bad",)")),
                      "HTTP/1.1 400 Bad Request");
    }
  }

  int id_;
  int inserts_;  // rows the client may insert into each table
  std::mt19937 random_;
  steady::time_point start_;
  steady::time_point end_;
  std::optional<http_client> kept_;
  insert_ledger ledger_;
  std::vector<std::string> problems_;
  std::size_t problem_count_ = 0;
  std::map<action, int> done_;
  int serial_ = 0;
  int tasks_made_ = 0;
  int completions_made_ = 0;
};

// What all the clients of a phase did together.
struct phase_report {
  insert_ledger ledger;
  std::vector<std::string> problems;  // the first few of each client
  std::size_t problem_count = 0;
  std::map<action, int> done;
};

// Runs `client_count` clients for `length`, each inserting at most `inserts`
// rows into each table, and waits for them all.
phase_report run_clients(int first_id, int inserts, std::chrono::seconds length) {
  auto start = steady::now();
  std::vector<std::unique_ptr<soak_client>> clients;
  for (int id = first_id; id < first_id + client_count; ++id) {
    clients.push_back(std::make_unique<soak_client>(id, inserts, start, start + length));
  }
  std::vector<std::thread> threads;
  for (auto& client : clients) threads.emplace_back([&client] { client->run(); });
  for (auto& thread : threads) thread.join();

  phase_report report;
  for (auto& client : clients) {
    report.ledger.add(client->ledger());
    report.problems.insert(report.problems.end(), client->problems().begin(),
                           client->problems().end());
    report.problem_count += client->problem_count();
    for (auto [a, n] : client->done()) report.done[a] += n;
  }
  return report;
}

std::set<std::string> column_values(const fs::path& db, const std::string& sql) {
  std::set<std::string> values;
  auto found = query_rows(db, sql);
  EXPECT_TRUE(found.ok()) << found.error();
  if (found.ok()) {
    for (auto& row : found.value()) values.insert(row.at(0));
  }
  return values;
}

// Expects the stored names to be every acknowledged one, perhaps some
// unanswered ones, and nothing else.
void expect_stored_exactly(const std::set<std::string>& stored, const insert_ledger& ledger,
                           std::string_view kind) {
  std::size_t missing = 0;
  for (const auto& name : ledger.acknowledged) {
    if (!stored.contains(name) && ++missing <= 5) {
      ADD_FAILURE() << "acknowledged, not stored: " << name;
    }
  }
  EXPECT_EQ(missing, 0u) << kind << ": acknowledged inserts lost";
  std::set<std::string> allowed(ledger.acknowledged.begin(), ledger.acknowledged.end());
  allowed.insert(ledger.unanswered.begin(), ledger.unanswered.end());
  std::size_t unexpected = 0;
  for (const auto& name : stored) {
    if (!allowed.contains(name) && ++unexpected <= 5) {
      ADD_FAILURE() << "stored, never acknowledged: " << name;
    }
  }
  EXPECT_EQ(unexpected, 0u) << kind << ": rows no answer acknowledged";
}

// Keeps `name`s of the ledger whose kind (the word after "soak-") is `kind`.
insert_ledger of_kind(const insert_ledger& all, std::string_view kind) {
  const std::string prefix = "soak-" + std::string(kind) + "-";
  auto keep = [&](const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const auto& name : names) {
      if (name.starts_with(prefix)) kept.push_back(name);
    }
    return kept;
  };
  return {keep(all.acknowledged), keep(all.refused), keep(all.unanswered),
          keep(all.never_complete)};
}

class soak : public service_test {};

TEST_F(soak, mixed_load_keeps_every_acknowledged_insert_and_gives_back_what_it_took) {
  auto hash = cheap_hash(user_password);
  ASSERT_TRUE(hash.ok()) << hash.error();
  ASSERT_NO_FATAL_FAILURE(start_service(
      soak_database(hash.value()), start_options{.mode = "release"}, [](const fs::path& root) {
        return write_front_end(
            root,
            {{"index.html", page_text}, {"app.js", script_text()}, {"style.css", style_text}});
      }));
  const pid_t pid = running_service().pid();
  const fs::path db = database_file(workdir());
  const auto length = soak_duration();

  // The warm-up fills the pool, the allocator's arenas and the cache of
  // thread stacks as the run will; what it leaves is the baseline.
  // The baseline is taken once the warm-up's connections have all closed,
  // its clients being done: of the sockets, only the listener is left.
  auto warm_up = run_clients(0, warm_up_inserts, std::max(std::chrono::seconds(2), length / 10));
  ASSERT_TRUE(wait_until([&] { return descriptor_targets(pid)["socket"] == 1; }, 30s))
      << "the warm-up's connections did not close:\n"
      << describe(descriptor_targets(pid));
  const std::size_t baseline_fds = open_descriptors(pid);
  const descriptor_counts baseline_targets = descriptor_targets(pid);
  const long baseline_kib = resident_kib(pid);

  auto run = run_clients(client_count, run_inserts, length);
  run.ledger.add(warm_up.ledger);

  for (const auto& text : warm_up.problems) ADD_FAILURE() << "warm-up: " << text;
  for (const auto& text : run.problems) ADD_FAILURE() << text;
  EXPECT_EQ(warm_up.problem_count + run.problem_count, 0u) << "unexpected answers in all";
  for (int a = 0; a < action_count; ++a) {
    EXPECT_GT(run.done[action(a)], 0) << action_name(action(a)) << " never ran";
  }
  ASSERT_EQ(running_service().ended(), std::nullopt) << running_service().stderr_text();
  ASSERT_EQ(running_service().pid(), pid);
  EXPECT_TRUE(alive(pid));

  // Every client connection is closed, and the pool keeps at most two idle
  // database connections, each with a descriptor on the log: the rest is
  // as the warm-up left it. SQLite does not close the descriptor on the
  // database file of a connection closed while another of the process holds
  // a lock on the file (so as not to drop that lock), and in WAL mode every
  // open connection holds one; it keeps the descriptor for the next
  // connection to open, so these stay, one at most per connection that was
  // open at the same time.
  const std::string db_path = db.string();
  const std::string log_path = db_path + "-wal";
  descriptor_counts after;
  EXPECT_TRUE(wait_until(
      [&] {
        after = descriptor_targets(pid);
        return without(after, {db_path, log_path}) ==
               without(baseline_targets, {db_path, log_path});
      },
      10s))
      << "descriptors open now:\n"
      << describe(after) << "after the warm-up:\n"
      << describe(baseline_targets) << status_value(pid, "Threads:") << " threads";
  EXPECT_LE(after[log_path], 2u) << describe(after);
  EXPECT_LE(after[db_path], std::size_t(client_count) + 2) << describe(after);

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The allocator keeps freed memory in its arenas, and the listings grow
  // with the inserts, so the run reaches a higher mark than the warm-up and
  // some growth is no leak (a minute on 15 processors: about 27 MiB). 64 MiB
  // is below 200 bytes a request of such a run (about 400,000 requests),
  // where a buffer, a thread or a connection leaked each time would be
  // kilobytes. Beyond that, each database connection open at the run's
  // peak over the warm-up's may leave what its page cache held (at most
  // 2 MiB, SQLite's default cache_size) with the allocator: a machine loaded
  // beside the test holds more requests inside the database at once. The
  // descriptors kept on the file count those connections (see above).
  auto warm_up_peak = baseline_targets.find(db_path);
  std::size_t peak_connections = after[db_path];
  std::size_t warm_up_connections =
      warm_up_peak == baseline_targets.end() ? 0 : warm_up_peak->second;
  long extra_connections =
      long(peak_connections > warm_up_connections ? peak_connections - warm_up_connections : 0);
  long kib = resident_kib(pid);
  EXPECT_LE(kib, baseline_kib + 64 * 1024 + extra_connections * 2 * 1024)
      << "resident " << kib << " KiB, " << baseline_kib << " KiB after the warm-up; "
      << peak_connections << " database connections at the peak, " << warm_up_connections
      << " in the warm-up";
#else
  // Under a sanitizer the allocator's quarantine and the shadow memory, not
  // the service, decide the resident size.
  (void)baseline_kib;
#endif

  insert_ledger tasks = of_kind(run.ledger, "task");
  insert_ledger completions = of_kind(run.ledger, "done");
  insert_ledger cut = of_kind(run.ledger, "cut");
  EXPECT_GT(tasks.acknowledged.size(), 0u);
  EXPECT_GT(completions.acknowledged.size(), 0u);
  expect_stored_exactly(column_values(db, "SELECT name FROM activities WHERE id > 1"), tasks,
                        "activities");
  expect_stored_exactly(column_values(db, "SELECT time FROM history"), completions, "history");
  EXPECT_FALSE(cut.never_complete.empty());

  // And it answers as before.
  auto added = exchange(request_bytes("POST", "/addTask", R"({"name":"after","points":1})"));
  EXPECT_EQ(added.status_line, "HTTP/1.1 200 OK") << added.raw;
  EXPECT_EQ(column_values(db, "SELECT name FROM activities WHERE name = 'after'"),
            std::set<std::string>{"after"});
  auto page = exchange(request_bytes("GET", "/"));
  EXPECT_EQ(page.body, page_text);
  int requests = 0;
  for (auto [a, n] : run.done) requests += n;
  std::cout << "[ soak     ] " << length.count() << " s, " << client_count << " clients, "
            << requests
            << " actions: " << tasks.acknowledged.size() + completions.acknowledged.size()
            << " inserts stored, " << tasks.refused.size() + completions.refused.size()
            << " refused, " << open_descriptors(pid) << " descriptors (" << baseline_fds
            << " after warm-up, " << after[db_path] << " on the database now), "
            << resident_kib(pid) << " KiB resident (" << baseline_kib << " after warm-up)\n";
}

}  // namespace
}  // namespace tally::blackbox
