// JSON request bodies bound into the records of the API, as the handlers do:
// the first byte chooses the record (task, historyData, loginInput) and the
// size of the pieces the body is read in; the rest is the body. The record is
// rendered as the handler would answer it, and a bound one must bind back
// from that answer unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/history.h"
#include "app/login.h"
#include "app/tasks.h"
#include "frame/http/context.h"
#include "frame/json/json_decode.h"
#include "frame/json/render.h"
#include "text/status.h"

namespace {

// A body that arrives in pieces of a fixed size, as a slow client sends it.
class piecewise_body : public frame::body_reader {
 public:
  piecewise_body(std::string_view text, std::size_t piece) : rest_(text), piece_(piece) {}
  std::size_t read_some(char* data, std::size_t size, std::error_code& ec) override {
    ec.clear();
    std::size_t n = std::min({size, piece_, rest_.size()});
    if (n != 0) std::memcpy(data, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
  std::size_t piece_;
};

// Takes the answer's bytes and drops them.
class null_wire : public frame::wire {
 public:
  std::error_code send(std::string_view) override { return {}; }
  bool close_after_answer() override { return false; }
};

// The answer's JSON, bound again into a fresh record, gives the same answer:
// what the writer escapes, the decoder reads back.
template <class Record>
void check_round_trip(const std::string& answer) {
  Record again;
  frame::string_body_reader body(answer);
  auto fields = json_fields(again);
  if (text::status bound = frame::decode_json_body(body, fields); !bound.ok()) {
    std::fprintf(stderr, "json_binding_fuzz: answer does not bind: %s\n%s\n", bound.text().c_str(),
                 answer.c_str());
    std::abort();
  }
  if (frame::to_indented_json(again) != answer) {
    std::fprintf(stderr, "json_binding_fuzz: answer binds differently:\n%s\n", answer.c_str());
    std::abort();
  }
}

template <class Record>
void bind_and_answer(frame::context& ctx) {
  Record record;
  bool failed = !frame::bind_json(ctx, record).ok();
  frame::render_json(ctx, failed ? 400 : 200, record);
  if (!failed) check_round_trip<Record>(frame::to_indented_json(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t choice = data[0];
  // Pieces of 1 to 64 bytes, or 4 KiB (whatever the binder asks for).
  std::size_t piece = (choice >> 2) == 0 ? 4096 : (choice >> 2);
  piecewise_body body(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), piece);
  null_wire out;
  frame::context ctx;
  ctx.reset(&out);
  ctx.request().body = &body;
  switch (choice % 3) {
    case 0:
      bind_and_answer<app::task>(ctx);
      break;
    case 1:
      bind_and_answer<app::historyData>(ctx);
      break;
    default:
      bind_and_answer<app::loginInput>(ctx);
      break;
  }
  ctx.response().finish();
  return 0;
}
