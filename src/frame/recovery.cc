#include "frame/recovery.h"

#include <mutex>
#include <sstream>

#include "frame/console.h"

namespace frame {
namespace {

std::mutex record_lock;

std::string record_time_stamp() { return logger_time_stamp(); }

std::string trace_text(const request_failure& failure) {
  std::ostringstream out;
  out << failure.trace();
  return out.str();
}

void handle(context& ctx, const request_failure& failure) {
  std::string record = format_recovery_record(failure, ctx.request());
  {
    std::lock_guard lock(record_lock);
    write_stderr(record);
  }
  if (failure.is_broken_connection()) {
    ctx.record_error(request_error::kind::private_, failure.text());
    ctx.abort();
    return;
  }
  ctx.set_status(500);
  ctx.response().send_head();
  ctx.abort();
}

}  // namespace

std::string format_recovery_record(const request_failure& failure, const request& req) {
  (void)req;
  std::string record = "\n\n\x1b[31m" + record_time_stamp() + " ";
  if (failure.is_broken_connection()) {
    record += failure.text() + "\n\x1b[0m";
  } else {
    record += "[Recovery] " + log_time_stamp() + " panic recovered:\n" + failure.text() + "\n" +
              trace_text(failure) + "\x1b[0m";
  }
  if (record.back() != '\n') record += '\n';
  return record;
}

void recovery_layer(context& ctx) {
  try {
    ctx.next();
  } catch (const request_failure& failure) {
    handle(ctx, failure);
  } catch (const std::exception& other) {
    // Anything else a handler lets escape is a failure of the request too,
    // never of the process.
    handle(ctx, request_failure(other.what()));
  }
}

}  // namespace frame
