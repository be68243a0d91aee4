/*
 * Holds the process-wide limit on request bodies and writes the refusal for a body over it.
 */
#include "frame/http/body_limit.h"

#include <string>

#include <boost/beast/http/field.hpp>

namespace frame {
namespace {

constexpr int payload_too_large = 413;

// Empty means no limit, which is distinct from a limit of zero bytes.
std::optional<std::uint64_t> limit;

}  // namespace

void set_body_limit(std::optional<std::uint64_t> bytes) { limit = bytes; }

std::optional<std::uint64_t> body_limit() { return limit; }

std::error_code body_too_large_error() { return std::make_error_code(std::errc::message_size); }

void answer_body_too_large(context& ctx) {
  ctx.set_status(payload_too_large);
  response& res = ctx.response();
  res.header().set(boost::beast::http::field::content_type, "text/plain; charset=utf-8");
  // The text of the status line, as the connection's other refusals have.
  const std::string text =
      std::to_string(payload_too_large) + " " + std::string(reason_phrase(payload_too_large));
  res.write(text);
  // Sealing follows the write because it drops whatever is written afterwards, which would include
  // this text.
  res.seal();
  ctx.abort();
}

}  // namespace frame
