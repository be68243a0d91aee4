// The largest request body the service reads, where the program sets one,
// and the answer to a body over it. Unset, bodies of any size are read.
//
// Over the limit, the connection answers 413 with the plain text of its status
// line and closes: at once when the head announces a longer Content-Length
// (the body is not read, and no "100 Continue" is sent), otherwise as soon as
// the chunks that arrived pass the limit. The answer runs through the standing
// layers, so the access log has its line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "frame/http/context.h"

namespace frame {

// Sets the limit, or none. Call during start-up, before serving.
void set_body_limit(std::optional<std::uint64_t> bytes);
std::optional<std::uint64_t> body_limit();

// The failure of a read that would pass the limit (body_reader).
std::error_code body_too_large_error();

// Answers the request 413 "Payload Too Large" in plain text and ends its
// answer (response::seal), so that what the handler renders afterwards is
// dropped, and aborts the chain. The connection then closes after the answer.
void answer_body_too_large(context& ctx);

}  // namespace frame
