// How a record of the service describes itself to the JSON binder and the
// JSON renderer: an ordered list of members, each a JSON key and a pointer to
// the field that holds its value. Field order is the order members are
// written in; the keys are matched by the binder.
//
//   struct task { std::int64_t TID = 0; std::string Name; std::int64_t Points = 0; };
//   inline auto json_fields(task& t) {
//     return std::array{frame::json_field{"tid", &t.TID}, frame::json_field{"name", &t.Name},
//                       frame::json_field{"points", &t.Points}};
//   }
//
// A record is found by argument-dependent lookup of json_fields(R&).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace frame {

class json_writer;

// A list member: a std::vector of records, written as a JSON array, or as
// null when it holds no element. Lists are only ever rendered, never bound.
struct json_list {
  const void* items;
  void (*write)(json_writer& out, const void* items);
};

// One member of a record. The pointers must stay valid while the field list
// is in use; the binder writes through them, the renderer only reads.
struct json_field {
  std::string_view key;
  std::variant<std::int64_t*, std::string*, json_list> place;
};

}  // namespace frame
