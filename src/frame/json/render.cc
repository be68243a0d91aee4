/*
 * Links a request context to the JSON decoder and to the response writer, turning a failed decode
 * into an early error answer and a failed write into a recorded error.
 */
#include "frame/json/render.h"

#include "frame/http/body_limit.h"
#include "frame/json/json_decode.h"

namespace frame {
namespace {

void set_content_type(context& ctx, std::string_view type) {
  auto& header = ctx.response().header();
  // A Content-Type that is already set wins, so `type` is only a default.
  if (header.find(boost::beast::http::field::content_type) == header.end()) {
    header.set(boost::beast::http::field::content_type, type);
  }
}

}  // namespace

text::status bind_json(context& ctx, std::span<const json_field> fields) {
  // A request with no body reader is decoded from this one, which spares the decoder a null case.
  string_body_reader empty;
  body_reader& body = ctx.request().body ? *ctx.request().body : empty;
  text::status decoded = decode_json_body(body, fields);
  // Asked only after decoding, because reading the body is what can pass the limit.
  if (!decoded.ok() && body.passed_limit()) {
    answer_body_too_large(ctx);
    ctx.record_error(request_error::kind::binding, decoded.text());
  } else if (!decoded.ok()) {
    ctx.set_status(400);
    ctx.response().send_head();
    ctx.abort();
    ctx.record_error(request_error::kind::binding, decoded.text());
  }
  return decoded;
}

void render(context& ctx, int code, const renderer& body) {
  ctx.set_status(code);
  set_content_type(ctx, body.content_type);
  if (status_forbids_body(code)) {
    ctx.response().send_head();
    return;
  }
  if (std::error_code ec = ctx.response().write(body.body)) {
    ctx.record_error(request_error::kind::private_, ec.message());
    ctx.abort();
  }
}

}  // namespace frame
