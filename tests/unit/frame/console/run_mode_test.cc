// The run mode's names and fixing it from the environment.
#include "frame/console/run_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace frame {
namespace {

// Only the empty value has a default. Nothing is trimmed or case-folded, so one stray blank or
// capital gives no mode at all.
TEST(RunModeTest, NamesAreExactAndCaseSensitive) {
  const struct {
    std::string_view value;
    std::optional<run_mode> mode;
  } cases[] = {
      {"", run_mode::debug},    {"debug", run_mode::debug}, {"release", run_mode::release},
      {"test", run_mode::test}, {"Release", std::nullopt},  {" debug", std::nullopt},
      {"debug ", std::nullopt}, {"TEST", std::nullopt},
  };
  // The quotes in the failure text make the blanks in " debug" and "debug " visible.
  for (const auto& c : cases) EXPECT_EQ(parse_run_mode(c.value), c.mode) << '"' << c.value << '"';
}

// Fixes the mode from a variable of its own, then puts back the mode and the
// variable the process had.
class FixRunModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_mode = current_run_mode();
    previous_variable = run_mode_variable();
  }
  void TearDown() override {
    ::unsetenv(variable);
    // Fixing again from the earlier variable puts its name back, but also sets the mode from its
    // present value. The saved mode must therefore be set after this, or a mode chosen by
    // set_run_mode would be lost. The status is dropped because that variable may hold a value
    // that is no mode.
    if (!previous_variable.empty()) (void)fix_run_mode(previous_variable, "tally");
    set_run_mode(previous_mode);
  }
  // A name apart from TALLY_MODE, so the tests never overwrite a setting the process was started
  // with.
  static constexpr const char* variable = "TALLY_UNIT_RUN_MODE";
  run_mode previous_mode = run_mode::debug;
  std::string previous_variable;
};

TEST_F(FixRunModeTest, ReadsTheNamedVariable) {
  const struct {
    const char* value;  // nullptr: unset
    run_mode mode;
  } cases[] = {
      {"release", run_mode::release}, {"test", run_mode::test},   {"debug", run_mode::debug},
      {"release", run_mode::release}, {nullptr, run_mode::debug}, {"test", run_mode::test},
      {"", run_mode::debug},
  };
  // The rows run in order on one shared mode. "release" stands before the unset row and "test"
  // before the empty one, so debug in those rows must come from the call and not be left over from
  // the row before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv(variable, c.value, 1);
    } else {
      ::unsetenv(variable);
    }
    ASSERT_TRUE(fix_run_mode(variable, "tally").ok());
    EXPECT_EQ(current_run_mode(), c.mode);
    EXPECT_EQ(in_debug_mode(), c.mode == run_mode::debug);
    EXPECT_EQ(run_mode_variable(), variable);
  }
}

TEST_F(FixRunModeTest, UnknownValueFailsAndLeavesTheModeAsItWas) {
  ::setenv(variable, "test", 1);
  // Starts from test and not from debug, so a failing call that fell back to the default would
  // show.
  ASSERT_TRUE(fix_run_mode(variable, "tally").ok());
  for (const char* value : {"Release", " debug", "prod"}) {
    ::setenv(variable, value, 1);
    text::status fixed = fix_run_mode(variable, "tally");
    ASSERT_FALSE(fixed.ok()) << value;
    EXPECT_EQ(fixed.text(), "tally mode unknown: " + std::string(value) +
                                " (available mode: debug release test)");
    EXPECT_EQ(current_run_mode(), run_mode::test) << value;
  }
  ::setenv(variable, "x", 1);
  // The second argument is only the program name that opens the failure text.
  EXPECT_EQ(fix_run_mode(variable, "other").text(),
            "other mode unknown: x (available mode: debug release test)");
}

}  // namespace
}  // namespace frame
