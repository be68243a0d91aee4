// A request head as the parser read it, turned into the frame's request:
// the checks HTTP/1.1 makes of every request before it is served, the split
// of the target, and the answers the connection gives by itself when a head
// cannot be served.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>

#include "frame/http/context.h"
#include "frame/http/response.h"

namespace frame {

// The parsed head of a request whose body is read on demand.
using parsed_request = boost::beast::http::request<boost::beast::http::buffer_body>;

// What HTTP/1.1 requires of every request before it is served: one Host
// field (RFC 9112, 3.2), and no transfer coding but chunked, since a body in
// another coding cannot be delimited and its bytes would be read as the
// next request. An HTTP/1.0 request may go without Host.
bool well_formed(const parsed_request& head);

// Fills the method, target, version, header fields, path and query of `req`
// from `head`. False when the target cannot be split into a path and a
// query: an absolute URL that does not parse, or a path with a "%" not
// followed by two hex digits.
bool read_request_head(const parsed_request& head, request& req);

// True when the client of a request served as HTTP/1.1 waits for "100 Continue"
// before it sends the body.
bool expects_continue(const parsed_request& head);

// What the response needs of the request `head`.
response_target response_target_of(const parsed_request& head);

// The status line ("400 Bad Request") the connection answers with when
// reading a head failed with `ec`; nothing when the client went away or
// closed in the middle of a head, or the stream failed, as nobody is left to
// read an answer.
std::optional<std::string_view> unreadable_head_status(const boost::beast::error_code& ec);

// An answer the connection gives by itself, before any handler: plain text
// of the status line, then the connection closes.
std::string plain_error_answer(std::string_view status_line);

}  // namespace frame
