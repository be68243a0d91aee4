/*
 * Writes small front-end files into a temporary directory, loads them with load_templates, and
 * checks either the resulting set or the exact failure text. The files lie directly in the
 * directory passed in, while the pattern is quoted in the message for no matches. One bad entry
 * fails the whole load, even beside a good index.html.
 */
#include "frame/page/template_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temporary_directory.h"

namespace frame {
namespace {

namespace fs = std::filesystem;

// A fresh directory for front-end files, removed afterwards.
class TemplateLoading : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test writes to a directory that
  // was not made.
  void SetUp() override { ASSERT_TRUE(dir_.made()) << dir_.failure(); }

  void write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // load reads it.
    std::ofstream(dir() / name, std::ios::binary) << text;
  }
  template_load load() const { return load_templates(dir().string(), "frontend/*"); }
  std::string path_of(const std::string& name) const { return (dir() / name).string(); }
  const fs::path& dir() const { return dir_.path(); }

  // The text of a load that must have failed.
  static std::string failure_of(const template_load& loaded) {
    // This cannot be an ASSERT, which needs a function returning void.
    EXPECT_FALSE(loaded.status.ok());
    return loaded.status.text();
  }

  tally::testing::temporary_directory dir_{"template_load_test."};
};

TEST_F(TemplateLoading, ParsesEveryFileIntoOneSet) {
  write("index.html", "<h1>{{template \"title\"}}</h1>");
  write("app.js", "{{define \"title\"}}Tally{{end}}");
  const template_load loaded = load();
  ASSERT_TRUE(loaded.status.ok()) << loaded.status.text();
  // A file that holds only a definition still gives its own name to the set, beside the name it
  // defines and the unnamed root.
  EXPECT_EQ(loaded.set.names(), (std::vector<std::string>{"", "app.js", "index.html", "title"}));
  std::string out;
  EXPECT_TRUE(loaded.set.execute("index.html", out).ok());
  EXPECT_EQ(out, "<h1>Tally</h1>");
}

TEST_F(TemplateLoading, HiddenFilesAreTemplatesToo) {
  write("index.html", "page");
  write(".keep", "");
  const template_load loaded = load();
  ASSERT_TRUE(loaded.status.ok()) << loaded.status.text();
  EXPECT_EQ(loaded.set.names(), (std::vector<std::string>{"", ".keep", "index.html"}));
}

TEST_F(TemplateLoading, NoFilesIsTheNoMatchFailure) {
  const std::string no_match = "template: pattern matches no files: `frontend/*`";
  EXPECT_EQ(failure_of(load()), no_match);
  EXPECT_EQ(failure_of(load_templates(path_of("missing"), "frontend/*")), no_match);
  write("file", "x");
  // Here the path given as the directory is a regular file, which counts as no match rather than
  // as a read error.
  EXPECT_EQ(failure_of(load_templates(path_of("file"), "frontend/*")), no_match);
}

TEST_F(TemplateLoading, ASubdirectoryFailsNamingItsPath) {
  write("index.html", "page");
  fs::create_directory(dir() / "sub");
  EXPECT_EQ(failure_of(load()), "read " + path_of("sub") + ": is a directory");
}

TEST_F(TemplateLoading, AnEntryThatCannotBeOpenedFails) {
  write("index.html", "page");
  // The link is listed in the directory but its target does not exist, so the failure comes only
  // on opening it.
  fs::create_symlink(dir() / "nowhere", dir() / "link");
  EXPECT_EQ(failure_of(load()), "open " + path_of("link") + ": no such file or directory");
}

TEST_F(TemplateLoading, TheFirstUnparsableFileInByteOrderFails) {
  write("a.html", "{{end}}");
  // In byte order "Z" (0x5A) precedes "a" (0x61), so this file is reported although a.html is
  // broken too and was written first.
  write("Z.html", "\n{{if}}");
  EXPECT_EQ(failure_of(load()), "template: Z.html:2: function \"if\" not defined");
}

}  // namespace
}  // namespace frame
