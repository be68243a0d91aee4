// The stack trace text: two lines per frame where the source can be read,
// and the short function names it shows.
#include "frame/console/stack_trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

#include "temporary_directory.h"

namespace frame {
namespace {

// A small source file and frames in it, beside frames of files that cannot
// be read.
class FormatFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made()) << dir_.failure();
    source_ = (dir_.path() / "tasks.cc").string();
    std::ofstream(source_) << "int points;\n  \tvoid f() {  \r\n}\n";
  }

  tally::testing::temporary_directory dir_{"tally-stack-trace-"};
  std::string source_;
};

TEST_F(FormatFramesTest, WritesTwoLinesPerFrameWhereTheSourceCanBeRead) {
  const std::string missing = (dir_.path() / "gone.cc").string();
  const std::string directory = dir_.path().string();
  const source_frame frames[] = {
      {0x10, source_, 2, "app::f"},
      {0x11, missing, 7, "app::gone"},
      {0x12, source_, 1, "app::points"},  // the lines held before the missing file
      {0x13, source_, 9, "app::past_the_end"},
      {0x14, source_, 4, "app::last_empty_line"},
      {0x15, source_, 0, ""},
      {0x16, directory, 1, "app::in_a_directory"},
      {0x7f0a1b2c3d4e, "", 0, "start_thread"},
  };

  EXPECT_EQ(format_frames(frames),
            source_ + ":2 (0x10)\n\tapp::f: void f() {\n" + missing + ":7 (0x11)\n" + source_ +
                ":1 (0x12)\n\tapp::points: int points;\n" + source_ +
                ":9 (0x13)\n\tapp::past_the_end: ???\n" + source_ +
                ":4 (0x14)\n\tapp::last_empty_line: \n" + source_ + ":0 (0x15)\n\t???: ???\n" +
                directory + ":1 (0x16)\n" + "?:0 (0x7f0a1b2c3d4e)\n");
}

TEST(StackTraceTest, FunctionNames) {
  // The parameter list goes, with any const, && or clone mark behind it. Cutting at the first
  // parenthesis would be wrong: those in "function<void (int)>", "(anonymous namespace)" and
  // "app::f()::{lambda(int)#1}" belong to the name. Names with a slash path lose everything
  // through the package name and its dot, and the middle dot, bytes c2 b7, becomes a plain one.
  const std::pair<const char*, const char*> cases[] = {
      {"app::getTasks(frame::context&)", "app::getTasks"},
      {"frame::request_failure::request_failure(std::__cxx11::basic_string<char, "
       "std::char_traits<char>, std::allocator<char> >)",
       "frame::request_failure::request_failure"},
      {"frame::context::errors() const", "frame::context::errors"},
      {"app::getTasks(frame::context&) [clone .cold]", "app::getTasks"},
      {"std::function<void (int)>::operator()(int) const &&",
       "std::function<void (int)>::operator()"},
      {"app::f()::{lambda(int)#1}::operator()(int) const", "app::f()::{lambda(int)#1}::operator()"},
      {"(anonymous namespace)::handle(frame::context&)", "(anonymous namespace)::handle"},
      {"std::vprintf(char const*, ...)", "std::vprintf"},
      {"start_thread", "start_thread"},
      {"example.org/tally/app.getTasks", "getTasks"},
      {"example.org/tally/app.(*store)\xc2\xb7query", "(*store).query"},
      {"", ""},
  };
  for (const auto& [demangled, name] : cases) EXPECT_EQ(short_function_name(demangled), name);
}

}  // namespace
}  // namespace frame
