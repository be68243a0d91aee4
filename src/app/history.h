// The completion history: POST /completeTask records that a user completed
// an activity, GET /getHistory lists every completion.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/http/context.h"
#include "frame/json/json_record.h"
#include "frame/json/json_writer.h"

namespace app {

// One completion: a row of table history. "tid" is the column taskid; Time
// is the client's own text, stored and echoed as sent.
struct historyData {
  std::int64_t UID = 0;
  std::int64_t TID = 0;
  std::string Time;
  std::int64_t PointsGained = 0;
};

inline auto json_fields(historyData& h) {
  return std::array{frame::json_field{"uid", &h.UID}, frame::json_field{"tid", &h.TID},
                    frame::json_field{"time", &h.Time},
                    frame::json_field{"pointsGained", &h.PointsGained}};
}

// The whole history.
struct historyArray {
  std::vector<historyData> History;
};

inline auto json_fields(historyArray& a) {
  return std::array{frame::json_field{"history", frame::list_of(a.History)}};
}

// 200 echoing the bound completion; 400 when the body cannot be bound; 304
// when the insert cannot be prepared or fails.
void completeTask(frame::context& ctx);

// 200 with a historyArray; 404 with the completions read before a row that
// cannot be read; a request failure (500) when the query cannot run or a
// step fails.
void getHistory(frame::context& ctx);

}  // namespace app
