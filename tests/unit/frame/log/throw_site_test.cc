// The stack of a throw: kept for the exceptions that are not request
// failures, found again for the object caught, and shown by the recovery
// record of an exception that escapes a handler.
#include "frame/log/throw_site.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../console/captured_output.h"
#include "../recording_wire.h"
#include "frame/console/run_mode.h"
#include "frame/console/stack_trace.h"
#include "frame/http/context.h"
#include "frame/http/failure.h"
#include "frame/log/recovery.h"

namespace frame {
namespace {

// The throwers. The tests look for these very lines, so each holds its
// whole function.
// clang-format off
[[gnu::noinline]] void throwing_handler(context&) { throw std::runtime_error("thrown by the test"); }
constexpr int throwing_line = __LINE__ - 1;
// clang-format on
constexpr const char* throwing_source =
    R"([[gnu::noinline]] void throwing_handler(context&) { throw std::runtime_error("thrown by the test"); })";

[[gnu::noinline]] void throw_runtime_error() { throw std::runtime_error("thrown"); }
[[gnu::noinline]] int read_past_the_end() { return std::vector<int>{1}.at(1); }
[[gnu::noinline]] void throw_request_failure() { raise_failure("a request failure"); }

std::vector<std::string> functions_of(const boost::stacktrace::stacktrace& trace) {
  std::vector<std::string> functions;
  for (const source_frame& frame : resolve_frames(trace)) functions.push_back(frame.function);
  return functions;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// The stack found for the exception that `run` lets escape, caught as a
// std::exception; nullopt when none is found or nothing escapes.
std::optional<boost::stacktrace::stacktrace> site_of_escape(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& caught) {
    return throw_site_of(caught);
  }
  ADD_FAILURE() << "nothing was thrown";
  return std::nullopt;
}

TEST(ThrowSiteTest, TraceBeginsAtTheThrowingFunction) {
  struct thrown_case {
    const char* name;
    std::function<void()> run;
    std::vector<std::string> first_functions;  // what the trace begins with, after the frames
                                               // of the standard library (std::, or unnamed)
  } cases[] = {
      {"a throw expression",
       throw_runtime_error,
       {"frame::(anonymous namespace)::throw_runtime_error"}},
      {"a throw inside the standard library",
       [] { read_past_the_end(); },
       {"frame::(anonymous namespace)::read_past_the_end"}},
      {"rethrown with throw;",
       [] {
         try {
           throw_runtime_error();
         } catch (...) {
           throw;
         }
       },
       {"frame::(anonymous namespace)::throw_runtime_error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto site = site_of_escape(c.run);
    ASSERT_TRUE(site.has_value());
    std::vector<std::string> functions = functions_of(*site);
    std::size_t first = 0;
    while (first < functions.size() &&
           (functions[first].empty() || functions[first].starts_with("std::"))) {
      ++first;
    }
    ASSERT_GE(functions.size(), first + c.first_functions.size()) << joined(functions);
    for (std::size_t i = 0; i < c.first_functions.size(); ++i) {
      EXPECT_EQ(functions[first + i], c.first_functions[i]) << joined(functions);
    }
  }
}

TEST(ThrowSiteTest, NoStackWhereTheLastThrowWasAnotherObjectOrARequestFailure) {
  // Keeps an exception of this thread alive, so that no exception below is
  // made where the one this thread threw last lay.
  std::exception_ptr pinned;
  try {
    throw_runtime_error();
  } catch (...) {
    pinned = std::current_exception();
  }
  struct unfound_case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"a request failure", throw_request_failure},
      {"rethrown after the thread threw another",
       [] {
         std::exception_ptr first;
         try {
           throw_runtime_error();
         } catch (...) {
           first = std::current_exception();
         }
         try {
           read_past_the_end();
         } catch (const std::out_of_range&) {
         }
         std::rethrow_exception(first);
       }},
      {"thrown on another thread",
       [] {
         std::exception_ptr elsewhere;
         std::thread([&] {
           try {
             throw_runtime_error();
           } catch (...) {
             elsewhere = std::current_exception();
           }
         }).join();
         std::rethrow_exception(elsewhere);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(site_of_escape(c.run).has_value());
  }
}

TEST(ThrowSiteTest, RecoveryRecordOfAnEscapingExceptionStartsAtTheThrower) {
  set_run_mode(run_mode::release);
  frame_test::recording_wire out;
  context ctx;
  ctx.reset(&out);
  ctx.request().method = "GET";
  ctx.request().target = "/throws";
  ctx.request().path = "/throws";
  ctx.response().reset(&out, {.head_request = false, .version = 11, .keep_alive = true});
  const std::vector<handler> chain = {recovery_layer, throwing_handler};
  ctx.set_chain(&chain, "");

  std::string record = frame_test::output_of(STDERR_FILENO, [&] { ctx.next(); });
  set_run_mode(run_mode::debug);
  EXPECT_FALSE(ctx.response().finish());

  EXPECT_TRUE(out.sent.starts_with("HTTP/1.1 500 ")) << out.sent;
  std::size_t text = record.find("panic recovered:\nthrown by the test\n");
  ASSERT_NE(text, std::string::npos) << record;
  std::string trace = record.substr(record.find('\n', record.find('\n', text) + 1) + 1);
  std::string location = std::string(__FILE__) + ":" + std::to_string(throwing_line) + " (0x";
  EXPECT_TRUE(trace.starts_with(location)) << record;
  std::string second_line = trace.substr(trace.find('\n') + 1);
  EXPECT_TRUE(second_line.starts_with(
      std::string("\tframe::(anonymous namespace)::throwing_handler: ") + throwing_source + "\n"))
      << record;
}

}  // namespace
}  // namespace frame
