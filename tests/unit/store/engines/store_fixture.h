// Temporary database files for the store's tests: each test gets a directory
// of its own, removed afterwards, and sets up its tables with a separate
// SQLite connection, as the files the service meets are made outside it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "temporary_directory.h"

namespace store::testing {

// Waits until `holds()` is true, for at most `limit`; returns whether it is.
template <typename condition>
bool eventually(condition holds,
                std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return holds();
}

class store_test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.made()) << dir_.failure(); }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string db_path() const { return (dir() / "data.db").string(); }

  // Runs `sql` on the file at `path` through a connection of the test's own.
  static void run_sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }
  void run_sql(const std::string& sql) const { run_sql(db_path(), sql); }

 private:
  tally::testing::temporary_directory dir_{"store_test."};
};

}  // namespace store::testing
