// Rendering through a request context: the rules that tie the status to the
// body, and binding a JSON body that does not decode.
#include "frame/json/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../recording_wire.h"
#include "frame/http/body_reader.h"
#include "frame/http/context.h"

namespace frame {
namespace {

using frame_test::recording_wire;
using frame_test::without_date;

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx.reset(&out); }
  // Declared before ctx, so that it is destroyed after the context that was given its address.
  recording_wire out;
  context ctx;
};

// The renderer brings both a body and a content type, and neither may reach the wire with a 304.
// Dropping them is not recorded as an error.
TEST_F(RenderTest, RenderingNotModifiedWritesNoBody) {
  render(ctx, 304, renderer{"application/json; charset=utf-8", "{}"});
  ASSERT_FALSE(ctx.response().finish());
  EXPECT_EQ(without_date(out.sent), "HTTP/1.1 304 Not Modified\r\n\r\n");
  EXPECT_TRUE(ctx.errors().empty());
}

TEST_F(RenderTest, FailedBindingCommitsFourHundredBeforeTheBody) {
  struct {
    std::int64_t n = 7;
  } record;
  json_field fields[] = {{"n", &record.n}};
  // The text is wrong twice: n holds a string, and the closing brace is absent. The target must
  // keep its 7.
  string_body_reader body("{\"n\": \"x\"");
  ctx.request().body = &body;
  EXPECT_FALSE(bind_json(ctx, fields).ok());
  EXPECT_TRUE(ctx.aborted());
  EXPECT_TRUE(ctx.response().head_sent());
  ASSERT_EQ(ctx.errors().size(), 1u);
  EXPECT_EQ(ctx.errors()[0].type, request_error::kind::binding);
  EXPECT_EQ(record.n, 7);
  // The failed binding has already sent the head, so this call can only add its body: the type
  // stays text/plain, although the renderer names JSON.
  render(ctx, 400, renderer{"application/json; charset=utf-8", "{\n    \"n\": 7\n}"});
  ASSERT_FALSE(ctx.response().finish());
  EXPECT_TRUE(out.sent.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_NE(out.sent.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_TRUE(out.sent.ends_with("{\n    \"n\": 7\n}"));
}

}  // namespace
}  // namespace frame
