// Content types by extension: the built-in table over the host's mime.types.
#include "frame/mime_types.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace frame {
namespace {

// The empty host text leaves only the built-in entries, so these rows do not depend on the
// machine. An unknown extension yields an empty type, not an error: .txt is missing here and is
// supplied by the host text in the next test.
TEST(MimeTypesTest, BuiltInTableLooksUpExactlyThenLowerCased) {
  mime_table table = make_mime_table("");
  struct row {
    std::string_view extension;
    std::string_view type;
  };
  const row rows[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".JS", "text/javascript; charset=utf-8"},
      {".Html", "text/html; charset=utf-8"},
      {".txt", ""},
      {"", ""},
      {".", ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(table.find(r.extension), r.type) << r.extension;
  }
}

TEST(MimeTypesTest, HostTableAddsExtensionsTheBuiltInTableLacks) {
  // A line is a media type followed by its extensions without their dot, and # starts a comment
  // even in mid-line. One type here has no extensions and another is spoiled by its semicolon;
  // neither keeps the lines after it from being read.
  mime_table table = make_mime_table(
      "# media types\n"
      "text/plain\t\ttxt text\n"
      "application/x-thing  thing # a comment, not an extension: ext\n"
      "text/csv; csv\n"
      "application/x-none\n"
      "text/plain js\n"
      "application/x-first dup\n"
      "application/x-later dup\n"
      "application/x-upper ELN\n"
      "application/x-lower eln\n");
  EXPECT_EQ(table.find(".txt"), "text/plain; charset=utf-8") << "text gets its charset";
  EXPECT_EQ(table.find(".text"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.find(".TXT"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.find(".thing"), "application/x-thing");
  EXPECT_EQ(table.find(".ext"), "") << "after #";
  EXPECT_EQ(table.find(".csv"), "") << "a malformed type is skipped";
  EXPECT_EQ(table.find(".js"), "text/javascript; charset=utf-8")
      << "the built-in table ranks first";
  // Two lines name dup and the later one wins, the reverse of .js, where the earlier built-in
  // entry stays.
  EXPECT_EQ(table.find(".dup"), "application/x-later");
  EXPECT_EQ(table.find(".ELN"), "application/x-upper") << "exact match first";
  // Neither line spells it .Eln, so the lower-cased .eln decides, while .ELN is settled before
  // that second lookup.
  EXPECT_EQ(table.find(".Eln"), "application/x-lower");
}

TEST(MimeTypesTest, ExtensionIsFromTheLastDotOfTheLastSegment) {
  struct row {
    std::string_view name;
    std::string_view extension;
  };
  // A dot in a directory name does not count: /v1.2/README has none in its last segment. A
  // trailing dot gives ".", which is distinct from having no extension.
  const row rows[] = {
      {"app.js", ".js"},  {"/js/app.min.js", ".js"}, {".keep", ".keep"}, {"file.", "."},
      {"README", ""},     {"/v1.2/README", ""},      {"/index.html", ".html"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(file_extension(r.name), r.extension) << r.name;
  }
}

TEST(MimeTypesTest, HostLookupUsesTheSystemMimeTypes) {
  EXPECT_EQ(content_type_by_extension("/css/site.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_by_extension("/README"), "");
  // The skip ends the test, so the checks above must hold without the host's file. Those below
  // depend on what it lists.
  if (!std::filesystem::exists("/etc/mime.types")) GTEST_SKIP() << "no /etc/mime.types here";
  EXPECT_EQ(content_type_by_extension("/notes.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(content_type_by_extension("/favicon.ico"), "image/vnd.microsoft.icon");
}

}  // namespace
}  // namespace frame
