// Content types by extension: the built-in table over the host's mime.types.
#include "frame/files/mime_types.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace frame {
namespace {

// The front end's own types are the same on every host: a text type names
// UTF-8, other types name no charset; any case of the extension finds them.
TEST(MimeTypesTest, FrontEndTypesNeedNoHostTable) {
  // The empty text stands for a host without a table, so the rows that expect "" name extensions
  // the built-in table lacks.
  mime_table table = make_mime_table("");
  struct row {
    std::string_view extension;
    std::string_view type;
  };
  const row rows[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".JS", "text/javascript; charset=utf-8"},
      {".Html", "text/html; charset=utf-8"},
      {".PNG", "image/png"},
      {".txt", ""},
      {".ico", ""},
      {"", ""},
      {".", ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(table.find(r.extension), r.type) << r.extension;
  }
}

// add() enters a type under the extension as given and under its lower-case form; find() tries the
// exact spelling, then the lower-case one. ".MD" has no entry of its own and is found as ".md".
// Adding ".md" later replaces that shared entry but leaves ".Md" alone.
TEST(MimeTypesTest, ATableAddLooksUpExactlyBeforeLowerCased) {
  mime_table table;
  table.add(".Md", "text/markdown");
  EXPECT_EQ(table.find(".Md"), "text/markdown");
  EXPECT_EQ(table.find(".md"), "text/markdown");
  EXPECT_EQ(table.find(".MD"), "text/markdown");
  table.add(".md", "text/x-markdown");
  EXPECT_EQ(table.find(".md"), "text/x-markdown") << "a later type replaces the earlier one";
  EXPECT_EQ(table.find(".Md"), "text/markdown") << "the exact entry still answers first";
}

// Each line of the text covers one rule of reading it: tabs or several spaces between fields,
// comments after "#", a malformed type, a type without extensions, and repeated extensions.
TEST(MimeTypesTest, HostTableAddsExtensionsTheBuiltInTableLacks) {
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
      "application/x-lower eln\n"
      "TEXT/X-Shout shout\n"
      "application/xhtml+xml xhtml\n");
  EXPECT_EQ(table.find(".txt"), "text/plain; charset=utf-8") << "text gets its charset";
  EXPECT_EQ(table.find(".text"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.find(".TXT"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.find(".thing"), "application/x-thing");
  EXPECT_EQ(table.find(".ext"), "") << "after #";
  EXPECT_EQ(table.find(".csv"), "") << "a malformed type is skipped";
  EXPECT_EQ(table.find(".js"), "text/javascript; charset=utf-8")
      << "the built-in table ranks first";
  // Of two host lines for one extension, the later wins.
  EXPECT_EQ(table.find(".dup"), "application/x-later");
  EXPECT_EQ(table.find(".ELN"), "application/x-upper") << "exact match first";
  // ELN fills ".ELN" and ".eln", then the next line replaces ".eln". ".Eln" has no exact entry, so
  // it falls to the lower-case one.
  EXPECT_EQ(table.find(".Eln"), "application/x-lower");
  EXPECT_EQ(table.find(".shout"), "TEXT/X-Shout; charset=utf-8") << "text in any case";
  EXPECT_EQ(table.find(".xhtml"), "application/xhtml+xml") << "only text/ types get a charset";
}

TEST(MimeTypesTest, ExtensionIsFromTheLastDotOfTheLastSegment) {
  struct row {
    std::string_view name;
    std::string_view extension;
  };
  // A dot in an earlier segment, as in "/v1.2/README", does not count. A leading dot does, so
  // ".keep" is all extension, and a final dot gives "." and not "".
  const row rows[] = {
      {"app.js", ".js"}, {"/js/app.min.js", ".js"}, {".keep", ".keep"},       {"file.", "."},
      {"README", ""},    {"/v1.2/README", ""},      {"/index.html", ".html"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(file_extension(r.name), r.extension) << r.name;
  }
}

TEST(MimeTypesTest, HostLookupUsesTheSystemMimeTypes) {
  // These two hold on every host, so they come before the skip, which leaves the test.
  EXPECT_EQ(content_type_by_extension("/css/site.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_by_extension("/README"), "");
  if (!std::filesystem::exists("/etc/mime.types")) GTEST_SKIP() << "no /etc/mime.types here";
  EXPECT_EQ(content_type_by_extension("/notes.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(content_type_by_extension("/favicon.ico"), "image/vnd.microsoft.icon");
}

}  // namespace
}  // namespace frame
