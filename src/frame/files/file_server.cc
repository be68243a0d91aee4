#include "frame/files/file_server.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "frame/files/byte_ranges.h"
#include "frame/files/conditional_request.h"
#include "frame/files/mime_types.h"
#include "frame/files/multipart_ranges.h"
#include "frame/files/static_file.h"
#include "frame/http/sniff.h"
#include "frame/http/url_path.h"

namespace frame {
namespace {

namespace http = boost::beast::http;
namespace urls = boost::urls;

constexpr std::string_view index_page = "/index.html";

struct error_answer {
  int code;
  std::string_view message;
};

error_answer answer_for(std::error_code open_or_stat_error) {
  // ENOTDIR: a segment of the name is a file, so the name does not exist.
  if (open_or_stat_error == std::errc::no_such_file_or_directory ||
      open_or_stat_error == std::errc::not_a_directory) {
    return {404, "404 page not found"};
  }
  if (open_or_stat_error == std::errc::permission_denied ||
      open_or_stat_error == std::errc::operation_not_permitted) {
    return {403, "403 Forbidden"};
  }
  return {500, "500 Internal Server Error"};
}

void answer_failure(context& ctx, std::error_code ec) {
  error_answer answer = answer_for(ec);
  answer_plain_error(ctx, answer.code, answer.message);
}

// A name as one segment of a relative Location. It is encoded with the
// characters that the trailing-slash redirect keeps in a path, less "/", which
// would split the name, and ":", which would make a first segment read as a
// scheme ("a:b/"); so a blank, "?", "#", "%" and every byte outside ASCII are
// percent-encoded, and a client that follows the Location asks for the name
// again.
std::string encoded_segment(std::string_view name) {
  static constexpr auto segment_chars = urls::pchars - urls::grammar::lut_chars(':');
  return urls::encode(name, segment_chars);
}

// A Location relative to the request's own path, with the request's query.
// The names in `location` come encoded; the guard against line breaks, which
// would end the header field, is for the query.
void redirect_relative(context& ctx, std::string location) {
  if (!ctx.request().query.empty()) location += "?" + ctx.request().query;
  std::replace_if(
      location.begin(), location.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  ctx.response().header().set(http::field::location, location);
  ctx.set_status(301);
  ctx.response().send_head();
}

void answer_not_modified(context& ctx) {
  auto& header = ctx.response().header();
  header.erase(http::field::content_type);
  header.erase(http::field::content_length);
  header.erase(http::field::content_encoding);
  ctx.set_status(304);
  ctx.response().send_head();
}

modification_time modification_of(const file_info& info) {
  return {info.modified, info.modified_known};
}

void set_last_modified(context& ctx, const file_info& info) {
  if (info.modified_known) {
    ctx.response().header().set(http::field::last_modified, http_date(info.modified));
  }
}

conditional_headers conditional_headers_of(const request& req) {
  const auto& h = req.header;
  return {req.method,
          h[http::field::if_match],
          h[http::field::if_unmodified_since],
          h[http::field::if_none_match],
          h[http::field::if_modified_since],
          h[http::field::if_range],
          h[http::field::range]};
}

bool is_head(const context& ctx) { return ctx.request().method == "HEAD"; }

// A directory without an index page: its listing, always empty here.
void serve_directory(context& ctx, const file_info& info) {
  if (not_modified_since(ctx.request().method, ctx.request().header[http::field::if_modified_since],
                         modification_of(info))) {
    answer_not_modified(ctx);
    return;
  }
  set_last_modified(ctx, info);
  ctx.response().header().set(http::field::content_type, "text/html; charset=utf-8");
  ctx.response().write("<pre>\n");
  ctx.response().write("</pre>\n");
}

// The type of a file whose extension names none: sniffed from its first
// bytes, after which the file is rewound. Empty when it cannot be rewound.
std::string sniffed_type(static_file& file) {
  std::string head(sniff_length, '\0');
  std::size_t filled = 0;
  std::error_code ec;
  while (filled < head.size()) {
    std::size_t n = file.read(head.data() + filled, head.size() - filled, ec);
    if (ec || n == 0) break;
    filled += n;
  }
  head.resize(filled);
  std::string type(sniff_content_type(head));
  if (file.seek(0)) return {};
  return type;
}

// Sends `length` bytes of `file` from `offset`, where its offset stands:
// handed to the wire whole when the response takes them so, otherwise read
// and written piece by piece. Stops early at the file's end or at a failed
// read or write: the body is then short of its announced length, and the
// response closes the connection after it.
bool stream_bytes(context& ctx, static_file& file, std::uint64_t offset, std::uint64_t length) {
  if (ctx.response().takes_file_body(length)) {
    std::uint64_t sent = 0;
    std::error_code ec = ctx.response().write_file(file.descriptor(), offset, length, sent);
    return !ec && sent == length;
  }
  auto chunk_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_chunk_size, length));
  auto chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, length));
    std::error_code ec;
    std::size_t n = file.read(chunk.get(), want, ec);
    if (ec || n == 0) return false;
    if (ctx.response().write(std::string_view(chunk.get(), n))) return false;
    length -= n;
  }
  return true;
}

void send_whole(context& ctx, static_file& file, const file_info& info) {
  ctx.set_status(200);
  ctx.response().announce_length(info.size);
  if (!is_head(ctx)) stream_bytes(ctx, file, 0, info.size);
}

void send_one_range(context& ctx, static_file& file, const file_info& info,
                    const byte_range& range) {
  if (std::error_code ec = file.seek(range.start)) {
    answer_plain_error(ctx, 416, ec.message());
    return;
  }
  auto& header = ctx.response().header();
  header.set(http::field::content_range, content_range(range, info.size));
  header.set(http::field::accept_ranges, "bytes");
  ctx.set_status(206);
  ctx.response().announce_length(range.length);
  if (!is_head(ctx)) stream_bytes(ctx, file, range.start, range.length);
}

void send_multipart(context& ctx, static_file& file, const file_info& info,
                    const std::vector<byte_range>& parts, std::string_view file_type) {
  multipart_layout layout = layout_multipart(parts, file_type, info.size, random_boundary());
  auto& header = ctx.response().header();
  header.set(http::field::content_type, layout.content_type);
  header.set(http::field::accept_ranges, "bytes");
  ctx.set_status(206);
  ctx.response().announce_length(layout.length);
  if (is_head(ctx)) return;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (ctx.response().write(layout.part_heads[i]) || file.seek(parts[i].start) ||
        !stream_bytes(ctx, file, parts[i].start, parts[i].length)) {
      return;
    }
  }
  ctx.response().write(layout.closing);
}

// A regular file (or anything else that is not a directory), by its `name`.
void serve_file(context& ctx, static_file& file, const file_info& info, std::string_view name) {
  set_last_modified(ctx, info);
  precondition_outcome conditions =
      evaluate_preconditions(conditional_headers_of(ctx.request()), modification_of(info));
  switch (conditions.verdict) {
    case precondition_verdict::precondition_failed:
      ctx.set_status(412);
      ctx.response().send_head();
      return;
    case precondition_verdict::not_modified:
      answer_not_modified(ctx);
      return;
    case precondition_verdict::serve:
      break;
  }

  std::string type(content_type_by_extension(name));
  if (type.empty()) {
    type = sniffed_type(file);
    if (type.empty()) {
      answer_plain_error(ctx, 500, "seeker can't seek");
      return;
    }
  }
  auto& header = ctx.response().header();
  header.set(http::field::content_type, type);

  range_selection ranges = select_ranges(conditions.range, info.size);
  switch (ranges.result) {
    case range_selection::kind::no_overlap:
      header.set(http::field::content_range, unsatisfied_content_range(info.size));
      [[fallthrough]];
    case range_selection::kind::invalid:
      answer_plain_error(ctx, 416, ranges.failure());
      return;
    case range_selection::kind::parts:
      if (ranges.parts.size() == 1) {
        send_one_range(ctx, file, info, ranges.parts.front());
      } else {
        send_multipart(ctx, file, info, ranges.parts, type);
      }
      return;
    case range_selection::kind::whole:
      header.set(http::field::accept_ranges, "bytes");
      send_whole(ctx, file, info);
      return;
  }
}

}  // namespace

void answer_plain_error(context& ctx, int code, std::string_view message) {
  auto& header = ctx.response().header();
  header.set(http::field::content_type, "text/plain; charset=utf-8");
  header.set("X-Content-Type-Options", "nosniff");
  ctx.set_status(code);
  std::string body(message);
  body += '\n';
  ctx.response().write(body);
}

void serve_file_tree(context& ctx, std::string_view root, std::string_view path) {
  serve_file_tree(ctx, root, path, static_file());
}

void serve_file_tree(context& ctx, std::string_view root, std::string_view path,
                     static_file opened) {
  std::string requested = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  if (requested.ends_with(index_page)) {
    redirect_relative(ctx, "./");
    return;
  }

  std::string name = clean_path(requested);
  static_file file = std::move(opened);
  file_info info;
  if (!file.is_open()) {
    if (std::error_code ec = open_under(root, name, file)) return answer_failure(ctx, ec);
  }
  if (std::error_code ec = file.stat(info)) return answer_failure(ctx, ec);

  if (info.directory && !requested.ends_with('/')) {
    return redirect_relative(ctx, encoded_segment(last_segment(requested)) + "/");
  }
  if (!info.directory && requested.ends_with('/')) {
    return redirect_relative(ctx, "../" + encoded_segment(last_segment(requested)));
  }

  if (info.directory) {
    std::string index_name = (name == "/" ? std::string() : name) + std::string(index_page);
    static_file index_file;
    file_info index_info;
    if (!open_under(root, index_name, index_file) && !index_file.stat(index_info)) {
      file = std::move(index_file);
      info = index_info;
      name = std::move(index_name);
    }
  }
  if (info.directory) return serve_directory(ctx, info);
  serve_file(ctx, file, info, name);
}

}  // namespace frame
