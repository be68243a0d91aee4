#include "service_fixture.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

namespace tally::blackbox {

database_sql fixture_sql(std::string_view schema, std::string_view statements) {
  return database_sql{std::string(schema) + std::string(statements)};
}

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
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(answer.status_line, status_line) << "raw response:\n" << answer.raw;
  EXPECT_EQ(answer.field_lines_without("Date"), fields) << "raw response:\n" << answer.raw;
  EXPECT_EQ(answer.body, body) << "raw response:\n" << answer.raw;
  EXPECT_FALSE(answer.chunked);
}

status write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return failure{"cannot write " + path.string()};
  return {};
}

status write_front_end(const std::filesystem::path& root,
                       const std::vector<front_end_entry>& entries) {
  const auto frontend = root / "frontend";
  std::error_code error;
  std::filesystem::remove_all(frontend, error);
  if (!error) std::filesystem::create_directory(frontend, error);
  if (error) return failure{"cannot make " + frontend.string() + ": " + error.message()};
  for (const auto& entry : entries) {
    const auto path = frontend / entry.name;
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
  start_service(db, options, [](const std::filesystem::path&) { return status(); });
}

void service_test::start_service(const database_fixture& db, const start_options& options,
                                 const workdir_arrangement& arrange) {
  auto dir = temp_dir::make();
  ASSERT_TRUE(dir.ok()) << dir.error();
  dir_.emplace(std::move(dir.value()));
  auto prepared = prepare_workdir(dir_->path(), db);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  auto arranged = arrange(dir_->path());
  ASSERT_TRUE(arranged.ok()) << arranged.error();
  if (options.user) {
    auto opened = open_to_others(dir_->path());
    ASSERT_TRUE(opened.ok()) << opened.error();
  }
  auto started = service::start(dir_->path(), options);
  ASSERT_TRUE(started.ok()) << started.error();
  service_.emplace(std::move(started.value()));
}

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
  if (!dates.empty()) {
    EXPECT_TRUE(is_http_date(dates.front())) << dates.front();
  }
  return std::move(answer.value());
}

rows service_test::query(std::string_view sql) {
  auto found = query_rows(database_file(workdir()), sql);
  if (!found.ok()) {
    ADD_FAILURE() << found.error();
    return {};
  }
  return std::move(found.value());
}

void service_test::expect_log_line(int status, std::string_view method, std::string_view path) {
  auto line = access_log_line(status, method, path);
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
  EXPECT_EQ(lines_of(out).size(), 1u) << "standard output:\n" << out;
}

void service_test::TearDown() {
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
  for (std::string_view mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                                "runtime error:", "ERROR: LeakSanitizer"}) {
    EXPECT_EQ(errors.find(mark), std::string::npos)
        << "a sanitizer report on the service's standard error:\n"
        << errors;
  }
}

}  // namespace tally::blackbox
