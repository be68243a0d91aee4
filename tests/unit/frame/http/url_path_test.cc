// Lexical path cleaning: what keeps a requested name inside its root.
#include "frame/http/url_path.h"

#include <gtest/gtest.h>

namespace frame {
namespace {

// A ".." at the root is dropped: in "/a/b/../../../c" the first two undo "b" and "a", the third
// has nothing left to undo, and "/c" remains. Names that merely start with dots, such as "..." and
// "..b", are kept. The result starts with a slash even for an empty name.
TEST(UrlPathTest, CleaningFoldsSlashesDotsAndNeverClimbsAboveTheRoot) {
  struct row {
    std::string_view name;
    std::string_view cleaned;
  };
  const row rows[] = {
      {"", "/"},
      {"/", "/"},
      {"app.js", "/app.js"},
      {"//css//a.css", "/css/a.css"},
      {"/./a/./b/.", "/a/b"},
      {"/a/../b", "/b"},
      {"/../secret.txt", "/secret.txt"},
      {"/../../..", "/"},
      {"/a/b/../../../c", "/c"},
      {"/a/..", "/"},
      {"/sub/", "/sub"},
      {"/sub//", "/sub"},
      {"/...", "/..."},
      {"/a/..b/.c", "/a/..b/.c"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(clean_path(r.name), r.cleaned) << "name: " << r.name;
  }
}

// Without a leading slash there is no root to stop at, so a ".." with nothing to undo is kept:
// "a/../../x" becomes "../x". An empty result is written as ".".
TEST(UrlPathTest, CleaningAnyPathKeepsARelativePathRelative) {
  struct row {
    std::string_view path;
    std::string_view cleaned;
  };
  const row rows[] = {
      {"", "."},
      {".", "."},
      {"a//b/../c/", "a/c"},
      {"../x", "../x"},
      {"a/../../x", "../x"},
      {"/a b<c", "/a b<c"},
      {"/../api/", "/api"},
      {"//", "/"},
  };
  for (const row& r : rows) EXPECT_EQ(clean_any_path(r.path), r.cleaned) << r.path;
}

// A path of slashes alone yields "/" and an empty one ".", so the result is never empty.
TEST(UrlPathTest, LastSegmentIgnoresTrailingSlashes) {
  struct row {
    std::string_view path;
    std::string_view segment;
  };
  const row rows[] = {
      {"/js/app.js", "app.js"},
      {"/js/app.js/", "app.js"},
      {"/sub//", "sub"},
      {"sub", "sub"},
      {"/", "/"},
      {"///", "/"},
      {"", "."},
  };
  for (const row& r : rows) {
    EXPECT_EQ(last_segment(r.path), r.segment) << "path: " << r.path;
  }
}

}  // namespace
}  // namespace frame
