// Binding a JSON request body into a record, seen through POST /addTask: what
// binds, what is refused with 400, what the 400 answer echoes, and that a
// refused body stores nothing. On each engine, with the shipped schema.
#include <optional>
#include <string>

#include "service_fixture.h"

namespace tally::blackbox {
namespace {

// The indented JSON of a task whose name is the JSON text `name_json`.
std::string task_json(long long tid, std::string_view name_json, long long points) {
  return "{\n    \"tid\": " + std::to_string(tid) + ",\n    \"name\": " + std::string(name_json) +
         ",\n    \"points\": " + std::to_string(points) + "\n}";
}

struct binding_case {
  const char* name;
  std::string body;
  int status;        // 200 bound and inserted, 400 refused
  std::string echo;  // the task the answer carries
  rows stored;       // name and points of the activities afterwards
};

const std::string all_zero = task_json(0, R"("")", 0);

const binding_case binding_cases[] = {
    // Refused before anything is stored: the task keeps its starting values.
    {"empty_body", "", 400, all_zero, {}},
    {"white_space_body", " \r\n\t ", 400, all_zero, {}},
    {"not_json", "name=Run&points=5", 400, all_zero, {}},
    {"object_cut_short", R"({"name":"Run","points":5)", 400, all_zero, {}},
    {"syntax_error_after_members", R"({"name":"Run","points":5,})", 400, all_zero, {}},
    {"array_at_top", R"([{"name":"Run"}])", 400, all_zero, {}},
    {"string_at_top", R"("Run")", 400, all_zero, {}},
    {"number_at_top", "5", 400, all_zero, {}},
    // Type errors: the other members are still stored in the echo.
    {"points_as_string", R"({"name":"Run","points":"5"})", 400, task_json(0, R"("Run")", 0), {}},
    {"points_with_zero_fraction",
     R"({"name":"Run","points":5.0})",
     400,
     task_json(0, R"("Run")", 0),
     {}},
    {"points_with_exponent",
     R"({"name":"Run","points":1e3})",
     400,
     task_json(0, R"("Run")", 0),
     {}},
    {"points_1e2", R"({"points":1e2})", 400, all_zero, {}},
    {"points_3_0", R"({"points":3.0})", 400, all_zero, {}},
    {"points_fraction_after_name",
     R"({"name":"x","points":1.5})",
     400,
     task_json(0, R"("x")", 0),
     {}},
    {"points_fraction_before_name",
     R"({"points":1.5,"name":"x"})",
     400,
     task_json(0, R"("x")", 0),
     {}},
    {"points_out_of_range",
     R"({"tid":3,"points":9223372036854775808})",
     400,
     task_json(3, R"("")", 0),
     {}},
    {"points_true", R"({"name":"Run","points":true})", 400, task_json(0, R"("Run")", 0), {}},
    {"name_as_number", R"({"name":7,"points":2})", 400, task_json(0, R"("")", 2), {}},
    // Accepted bodies.
    {"keys_in_any_case",
     R"({"NAME":"Run","Points":5,"colour":"red"})",
     200,
     task_json(0, R"("Run")", 5),
     {{"Run", "5"}}},
    {"long_s_matches_s",
     "{\"name\":\"Run\",\"point\xC5\xBF\":6}",
     200,
     task_json(0, R"("Run")", 6),
     {{"Run", "6"}}},
    {"text_after_object",
     R"({"name":"Run","points":5} and more {)",
     200,
     task_json(0, R"("Run")", 5),
     {{"Run", "5"}}},
    {"later_member_wins",
     R"({"name":"a","points":1,"name":"b"})",
     200,
     task_json(0, R"("b")", 1),
     {{"b", "1"}}},
    {"null_member_is_no_error",
     R"({"name":null,"points":2})",
     200,
     task_json(0, R"("")", 2),
     {{"", "2"}}},
    {"escapes_decoded",
     R"({"name":"R\u0075n \"x\"\n"})",
     200,
     task_json(0, R"("Run \"x\"\n")", 0),
     {{"Run \"x\"\n", "0"}}},
    {"lowest_points",
     R"({"name":"Run","points":-9223372036854775808})",
     200,
     task_json(0, R"("Run")", -9223372036854775807LL - 1),
     {{"Run", "-9223372036854775808"}}},
};

void PrintTo(const binding_case& c, std::ostream* out) { *out << c.name; }

class binding : public engine_case_test<binding_case> {};

TEST_P(binding, answers_the_task_as_bound) {
  const auto& c = the_case();
  ASSERT_NO_FATAL_FAILURE(start_service(shipped_schema()));

  auto answer = exchange(request_bytes("POST", "/addTask", c.body));

  if (c.status == 200) {
    expect_answer(answer, "HTTP/1.1 200 OK", json_fields(c.echo), c.echo);
  } else {
    // The head went out before the JSON renderer could name its type.
    expect_answer(answer, "HTTP/1.1 400 Bad Request", derived_text_fields(c.echo), c.echo);
  }
  EXPECT_EQ(query("SELECT name, points FROM activities ORDER BY id"), c.stored);
  expect_log_line(c.status, "POST", "/addTask");
  EXPECT_EQ(running_service().stdout_text().find("Error #"), std::string::npos)
      << "binding errors never reach the log:\n"
      << running_service().stdout_text();
}

INSTANTIATE_TEST_SUITE_P(add_task_bodies, binding, on_each_engine(binding_cases),
                         engine_case_names<&binding_case::name>());

}  // namespace
}  // namespace tally::blackbox
