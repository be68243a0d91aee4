// Login: POST /login checks a name and password against table users and
// hands back the user's record. No answer ever carries a password: the
// member "password" is always written as "".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "frame/http/context.h"
#include "frame/json/json_record.h"

namespace app {

// What the client submits.
struct loginInput {
  std::string Name;
  std::string Password;
};

inline auto json_fields(loginInput& in) {
  return std::array{frame::json_field{"name", &in.Name},
                    frame::json_field{"password", &in.Password}};
}

// The user's record: a row of table users.
struct loginOutput {
  std::int64_t UID = 0;
  std::string Name;
  std::string Password;
  std::string Role;
};

inline auto json_fields(loginOutput& out) {
  return std::array{frame::json_field{"uid", &out.UID}, frame::json_field{"name", &out.Name},
                    frame::json_field{"password", &out.Password},
                    frame::json_field{"role", &out.Role}};
}

// 200 with the user's record; 400 when the body cannot be bound; 404 for an
// unknown name or a wrong password alike (for an unknown name or a row that
// cannot be read, followed by a request failure); a request failure (500)
// when the query cannot be prepared.
void login(frame::context& ctx);

}  // namespace app
