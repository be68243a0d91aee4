// The activity catalogue: GET /getTasks lists every activity, POST /addTask
// adds one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/http/context.h"
#include "frame/json/json_record.h"
#include "frame/json/json_writer.h"

namespace app {

// One activity: a row of table activities.
struct task {
  std::int64_t TID = 0;
  std::string Name;
  std::int64_t Points = 0;
};

inline auto json_fields(task& t) {
  return std::array{frame::json_field{"tid", &t.TID}, frame::json_field{"name", &t.Name},
                    frame::json_field{"points", &t.Points}};
}

// The whole catalogue.
struct taskArray {
  std::vector<task> Tasks;
};

inline auto json_fields(taskArray& a) {
  return std::array{frame::json_field{"tasks", frame::list_of(a.Tasks)}};
}

// 200 with a taskArray; 404 with the tasks read before a row that cannot be
// read; a request failure (500) when the query cannot run or a step fails.
void getTasks(frame::context& ctx);

// 200 echoing the bound task; 400 when the body cannot be bound; 304 when
// the insert cannot be prepared or fails.
void addTask(frame::context& ctx);

}  // namespace app
