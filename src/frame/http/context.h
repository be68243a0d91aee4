// The request context: one per request in flight, handed to every member of
// the route's handler chain. It holds the request, the chain and the position
// in it, whether the request is aborted, the response and the request errors.
//
// A context belongs to the thread of its connection from dispatch until the
// chain has returned; then it goes back to the pool (context_pool) for reuse.
// Handlers keep no reference to it after they return.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "frame/http/body_reader.h"
#include "frame/http/response.h"

namespace frame {

class context;

// A member of a handler chain: a plain routine of one request context.
using handler = void (*)(context&);

// The request as the frame parsed it.
struct request {
  std::string method;
  std::string target;  // exactly as received
  std::string path;    // percent-decoded
  std::string query;   // raw, without "?"
  int version = 11;    // 10 or 11
  boost::beast::http::fields header;
  std::string peer;  // "host:port" of the connection's peer
  body_reader* body = nullptr;
};

// An error recorded on the request. Only private errors reach the access log.
struct request_error {
  enum class kind { binding, private_ };
  kind type;
  std::string text;
};

class context {
 public:
  // Makes the context fresh for a request, answered through `out`.
  void reset(wire* out);

  frame::request& request() { return request_; }
  const frame::request& request() const { return request_; }
  frame::response& response() { return response_; }

  // The value of the route's catch-all segment ("/css/a.css" for
  // /frontend/css/a.css), empty for routes without one.
  const std::string& catch_all() const { return catch_all_; }

  // Runs the handler chain from the next member on: each member that is
  // started runs to its end; none is started once the request is aborted.
  void set_chain(const std::vector<handler>* chain, std::string catch_all);
  void next();
  void abort() { aborted_ = true; }
  bool aborted() const { return aborted_; }

  // Records the status while the head is not sent, so that the last status
  // set before the first byte of the answer is the one sent; once the head
  // is sent the status stands, and debug mode prints the status-override
  // warning naming the recorded and the refused code.
  void set_status(int code);

  void record_error(request_error::kind type, std::string text);
  const std::vector<request_error>& errors() const { return errors_; }

 private:
  frame::request request_;
  frame::response response_;
  const std::vector<handler>* chain_ = nullptr;
  std::size_t position_ = 0;  // the next member to start
  bool aborted_ = false;
  std::string catch_all_;
  std::vector<request_error> errors_;
};

// The pool of request contexts, so that a request costs no new context.
// Thread-safe.
class context_pool {
 public:
  std::unique_ptr<context> take();
  void give_back(std::unique_ptr<context> ctx);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<context>> idle_;
};

}  // namespace frame
