// The temporary directory of the tests: made fresh, removed with all it holds
// by its last owner, and a failure to make it named with its cause.
#include "temporary_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

namespace tally::testing {
namespace {

namespace fs = std::filesystem;

// A directory holding a file and a subdirectory with a file of its own.
void fill(const fs::path& dir) {
  std::ofstream(dir / "data.db") << "rows";
  fs::create_directory(dir / "frontend");
  std::ofstream(dir / "frontend" / "index.html") << "page";
}

TEST(TemporaryDirectory, IsFreshAndGoesWithAllItHolds) {
  fs::path made;
  {
    temporary_directory dir("tally-support-");
    ASSERT_TRUE(dir.made()) << dir.failure();
    made = dir.path();
    EXPECT_TRUE(fs::is_empty(made));
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    EXPECT_EQ(made.parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(made.filename().string().starts_with("tally-support-")) << made;
    temporary_directory other("tally-support-");
    EXPECT_NE(other.path(), made);
    fill(made);
  }
  EXPECT_FALSE(fs::exists(made)) << made;
}

TEST(TemporaryDirectory, OnlyTheLastOwnerRemovesIt) {
  std::optional<temporary_directory> first(std::in_place, "tally-support-");
  ASSERT_TRUE(first->made()) << first->failure();
  const fs::path kept = first->path();
  fill(kept);

  temporary_directory second(std::move(*first));
  first.reset();
  EXPECT_TRUE(fs::exists(kept / "frontend" / "index.html"));
  EXPECT_EQ(second.path(), kept);

  // Taking another directory's place removes the one held before.
  temporary_directory third("tally-support-");
  ASSERT_TRUE(third.made()) << third.failure();
  const fs::path replaced = third.path();
  third = std::move(second);
  EXPECT_FALSE(fs::exists(replaced)) << replaced;
  EXPECT_EQ(third.path(), kept);
  EXPECT_TRUE(fs::exists(kept));
}

TEST(TemporaryDirectory, AFailureNamesThePatternAndTheCause) {
  temporary_directory base("tally-support-");
  ASSERT_TRUE(base.made()) << base.failure();
  const fs::path missing = base.path() / "missing";

  temporary_directory dir(missing, "work-");

  EXPECT_FALSE(dir.made());
  EXPECT_TRUE(dir.path().empty());
  EXPECT_EQ(dir.failure(), "cannot make a directory " + (missing / "work-XXXXXX").string() +
                               ": No such file or directory");
}

}  // namespace
}  // namespace tally::testing
