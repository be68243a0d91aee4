#include "app/login.h"

#include "app/init.h"
#include "password/password.h"
#include "frame/http/failure.h"
#include "frame/json/render.h"
#include "frame/log/client_address.h"

namespace app {
namespace {

// The submitted record as echoed: without its password, which must not sit
// in caches, proxies or browser tools. Takes the name over, as a long one is
// not to be held twice.
loginInput echo_of(loginInput&& in) { return loginInput{std::move(in.Name), ""}; }

}  // namespace

void login(frame::context& ctx) {
  loginInput in;
  if (!frame::bind_json(ctx, in).ok()) {
    frame::render_json(ctx, 400, echo_of(std::move(in)));
    return;
  }
  store::prepared_statement select;
  if (text::status s = db().prepare("SELECT * FROM users WHERE name=?", select); !s.ok()) {
    frame::raise_failure(s.text());
  }
  // Whoever asks, as the access log names them: the fair share of hashing
  // is theirs.
  std::string client = frame::client_address(ctx.request());
  loginOutput user;
  store::param name[] = {in.Name};
  store::field fields[] = {&user.UID, &user.Name, &user.Password, &user.Role};
  text::status found = select.query_row(name, fields);
  // The statement holds a connection; hashing needs none, and takes long.
  select.release();
  if (!found.ok()) {
    // As long as a wrong password takes, so that the time does not tell
    // which names exist.
    password::spend_password_check(in.Password, client);
    frame::render_json(ctx, 404, echo_of(std::move(in)));
    frame::raise_failure(found.text());
  }
  if (!password::password_matches(user.Password, in.Password, client)) {
    frame::render_json(ctx, 404, echo_of(std::move(in)));
    return;
  }
  user.Password.clear();
  frame::render_json(ctx, 200, user);
}

}  // namespace app
