// The operations a handler uses on its request context: binding a JSON body
// and rendering a response. Raising a request failure is in failure.h.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "frame/http/context.h"
#include "frame/json/json_record.h"
#include "frame/json/json_writer.h"
#include "text/status.h"

namespace frame {

// Reads the request body as JSON into the described record (json_decode.h),
// whatever its Content-Type. On failure the status 400 is committed at once
// (before the handler sets any header field), the request is aborted, the
// error is recorded as a binding error and is the failure returned; the
// handler then renders its own 400 answer with the record as binding left it.
// A body that passes the service's limit on request bodies is answered 413
// by the frame instead (body_limit.h), and what the handler renders after
// the failure is dropped.
text::status bind_json(context& ctx, std::span<const json_field> fields);

template <class Record>
  requires requires(Record& r) { json_fields(r); }
text::status bind_json(context& ctx, Record& record) {
  auto fields = json_fields(record);
  return bind_json(ctx, std::span<const json_field>(fields.data(), fields.size()));
}

// What writes a response body: its Content-Type and its bytes.
struct renderer {
  std::string_view content_type;
  std::string_view body;
};

// Sets the status to `code` and writes the head and, where the status allows
// a body, the renderer's body. For 1xx, 204 and 304 the head is sent at once
// and no body is written. A failed write is recorded as a private request
// error and aborts the request; nothing is raised.
void render(context& ctx, int code, const renderer& body);

inline constexpr std::string_view json_content_type = "application/json; charset=utf-8";

// Renders a record or a list of records as indented JSON (json_writer.h).
template <class Value>
void render_json(context& ctx, int code, const Value& value) {
  std::string text = to_indented_json(value);
  render(ctx, code, renderer{json_content_type, text});
}

}  // namespace frame
