// tally-admin backup never destroys: it writes a new file, or with
// --replace an older copy that nothing uses, and refuses every other target
// before the copy starts, with one line that names the path and says why.
// After a refusal every file is as it was, the source's log and index
// included: same inode, same bytes.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin_files.h"
#include "service_fixture.h"
#include "tool_run.h"

namespace tally::blackbox {
namespace {

namespace fs = std::filesystem;

using arrangement = std::function<status(const fs::path& root)>;

status file_at(const fs::path& path) { return write_text_file(path, "notes, not a database\n"); }

status database_at(const fs::path& path) {
  return run_sql(path, "CREATE TABLE older (copy TEXT); INSERT INTO older VALUES ('yesterday');");
}

status directory_at(const fs::path& path) {
  std::error_code error;
  // create_directory also returns false, with no error set, when the directory is already there,
  // so a leftover fails the arrangement instead of passing for a new one.
  if (!fs::create_directory(path, error)) return failure{"mkdir " + path.string()};
  return {};
}

// A device node of the test's own that stands for the null device: the
// machine's /dev/null must never be a target, lest a fault replace it.
status device_at(const fs::path& path) {
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    // The test body looks for "mknod" at the start of this text to decide on a skip; reword it and
    // a run without root fails instead.
    return failure{"mknod: " + std::string(strerror(errno))};
  }
  return {};
}

status fifo_at(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return failure{"mkfifo: " + std::string(strerror(errno))};
  return {};
}

// A socket file that nobody listens on any more.
status socket_at(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison is >= because strcpy adds a terminating zero: where sun_path has 108 bytes, a
  // path of 107 is the longest that fits.
  if (path.native().size() >= sizeof(address.sun_path)) return failure{"socket path too long"};
  std::strcpy(address.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // The message is built before close, which may overwrite errno.
  std::string error = bound ? "" : "socket: " + std::string(strerror(errno));
  // Closing the descriptor leaves the name in the file system, so the socket file stays behind
  // without an owner.
  if (fd >= 0) ::close(fd);
  if (!bound) return failure{error};
  return {};
}

// The target is stored as given and not checked, so a name that does not exist makes a dangling
// link.
status link_at(const fs::path& path, const fs::path& to) {
  std::error_code error;
  fs::create_symlink(to, path, error);
  if (error) return failure{"symlink " + path.string() + ": " + error.message()};
  return {};
}

// Each of `steps` in turn, until one fails.
arrangement all_of(std::vector<arrangement> steps) {
  // The steps are captured by copy because the returned function runs after this call's argument
  // is gone. The first failure is returned unchanged, so a "mknod" failure inside a list still
  // leads to a skip.
  return [steps](const fs::path& root) {
    for (const arrangement& step : steps) {
      if (status done = step(root); !done.ok()) return done;
    }
    return status{};
  };
}

// These builders only record a name; the path is joined when the test runs and its root is known.
// The capture copies the pointer and not the characters, so the name must outlive the arrangement,
// as a string literal does.
arrangement file(const char* name) { return [=](const fs::path& root) { return file_at(root / name); }; }
arrangement database(const char* name) {
  return [=](const fs::path& root) { return database_at(root / name); };
}
arrangement directory(const char* name) {
  return [=](const fs::path& root) { return directory_at(root / name); };
}
arrangement device(const char* name) {
  return [=](const fs::path& root) { return device_at(root / name); };
}
arrangement link(const char* name, const char* to) {
  // `to` is not joined to root: the link holds the bare name, which resolves in the link's own
  // directory.
  return [=](const fs::path& root) { return link_at(root / name, to); };
}
const arrangement nothing = [](const fs::path&) { return status{}; };

// Cases fill the fields by position, so the two with defaults come last, and a case that sets
// source must spell out held first, as of_a_file_that_is_no_database does with std::nullopt.
struct backup_refusal {
  const char* name;
  std::vector<std::string> args;
  arrangement arrange;
  std::string error;  // all of standard error, less "tally-admin: " and the line feed
  // A database below the working directory that a connection of the test's
  // holds open in a read transaction during the run.
  std::optional<std::string> held = {};
  database_fixture source = wal_database("INSERT INTO activities VALUES (1, 'Run', 5);");
};

const std::string only_new = ": backup writes only a new file; name one that is not there";
const std::string replaces_only =
    "--replace replaces only a file that holds an SQLite database, and ";

// First come targets that exist, without --replace; then names tied to the source or to a
// neighbouring database; then --replace on unfit targets; last a missing directory and a bad
// source. For existing_file, standard error must be exactly: tally-admin: "notes.txt" exists (a
// file that is not an SQLite database): backup writes only a new file; name one that is not there.
const backup_refusal backup_refusals[] = {
    {"existing_file",
     {"backup", "notes.txt"},
     file("notes.txt"),
     "\"notes.txt\" exists (a file that is not an SQLite database)" + only_new},
    {"existing_database",
     {"backup", "old.db"},
     database("old.db"),
     "\"old.db\" exists (an SQLite database)" + only_new +
         ", or add --replace to replace this database"},
    {"directory", {"backup", "backups"}, directory("backups"),
     "\"backups\" exists (a directory)" + only_new},
    {"device_node", {"backup", "null"}, device("null"),
     "\"null\" exists (a character device)" + only_new},
    {"fifo", {"backup", "pipe"}, [](const fs::path& root) { return fifo_at(root / "pipe"); },
     "\"pipe\" exists (a FIFO)" + only_new},
    {"socket", {"backup", "sock"}, [](const fs::path& root) { return socket_at(root / "sock"); },
     "\"sock\" exists (a socket)" + only_new},
    {"link_to_a_file", {"backup", "link"}, all_of({file("notes.txt"), link("link", "notes.txt")}),
     "\"link\" exists (a symbolic link to a file that is not an SQLite database)" + only_new},
    {"link_to_a_database", {"backup", "link"}, all_of({database("old.db"), link("link", "old.db")}),
     "\"link\" exists (a symbolic link to an SQLite database)" + only_new},
    {"link_to_a_directory", {"backup", "link"},
     all_of({directory("backups"), link("link", "backups")}),
     "\"link\" exists (a symbolic link to a directory)" + only_new},
    {"link_to_a_device_node", {"backup", "link"}, all_of({device("null"), link("link", "null")}),
     "\"link\" exists (a symbolic link to a character device)" + only_new},
    {"link_to_a_fifo", {"backup", "link"},
     all_of({[](const fs::path& root) { return fifo_at(root / "pipe"); }, link("link", "pipe")}),
     "\"link\" exists (a symbolic link to a FIFO)" + only_new},
    {"dangling_link", {"backup", "link"}, link("link", "gone.db"),
     "\"link\" exists (a symbolic link to nothing)" + only_new},
    {"the_database_itself", {"backup", "--replace", "database/data.db"}, nothing,
     "\"database/data.db\" is the database itself"},
    {"the_write_ahead_log_of_the_source", {"backup", "--replace", "database/data.db-wal"}, nothing,
     "\"database/data.db-wal\" would be the write-ahead log of \"database/data.db\": a backup "
     "never takes such a name"},
    {"the_index_of_the_source", {"backup", "--replace", "database/data.db-shm"}, nothing,
     "\"database/data.db-shm\" would be the shared-memory index of \"database/data.db\": a "
     "backup never takes such a name"},
    {"the_journal_of_the_source", {"backup", "database/data.db-journal"}, nothing,
     "\"database/data.db-journal\" would be the rollback journal of \"database/data.db\": a "
     "backup never takes such a name"},
    {"the_journal_of_another_database", {"backup", "old.db-journal"}, database("old.db"),
     "\"old.db-journal\" would be the rollback journal of \"old.db\": a backup never takes such "
     "a name"},
    {"a_new_name_with_a_stale_log", {"backup", "new.db"}, file("new.db-wal"),
     "\"new.db-wal\" is beside \"new.db\", and SQLite would apply it to a copy there: name "
     "another file"},
    {"replace_a_file", {"backup", "--replace", "notes.txt"}, file("notes.txt"),
     replaces_only + "\"notes.txt\" is a file that is not an SQLite database"},
    {"replace_an_empty_file", {"backup", "--replace", "empty.db"},
     [](const fs::path& root) { return write_text_file(root / "empty.db", ""); },
     replaces_only + "\"empty.db\" is a file that is not an SQLite database"},
    {"replace_a_directory", {"backup", "--replace", "backups"}, directory("backups"),
     replaces_only + "\"backups\" is a directory"},
    {"replace_a_device_node", {"backup", "--replace", "null"}, device("null"),
     replaces_only + "\"null\" is a character device"},
    {"replace_through_a_link", {"backup", "--replace", "link"},
     all_of({database("old.db"), link("link", "old.db")}),
     replaces_only + "\"link\" is a symbolic link to an SQLite database"},
    {"replace_a_database_with_its_log_beside_it", {"backup", "--replace", "old.db"},
     all_of({database("old.db"), file("old.db-wal")}),
     "\"old.db-wal\" is beside \"old.db\": the database may be in use, or was not closed; "
     "--replace replaces only a database with no -wal, -shm or -journal beside it"},
    {"replace_a_database_in_use", {"backup", "--replace", "old.db"}, database("old.db"),
     "\"old.db\" is in use: a process holds a lock on it; --replace replaces only a database "
     "that nothing uses",
     "old.db"},
    {"into_a_missing_directory", {"backup", "nowhere/copy.db"}, nothing,
     "cannot make a file in \"nowhere\": no such file or directory"},
    {"of_a_file_that_is_no_database", {"backup", "new.db"}, nothing,
     "\"database/data.db\" is not an SQLite database", std::nullopt,
     database_bytes{std::string(4096, 'x')}},
};

void PrintTo(const backup_refusal& c, std::ostream* out) { *out << c.name; }

class admin_backup_refusals : public ::testing::TestWithParam<backup_refusal> {};

TEST_P(admin_backup_refusals, say_why_in_one_line_and_touch_nothing) {
  const backup_refusal& c = GetParam();
  auto dir = prepared_workdir(c.source);
  ASSERT_TRUE(dir.ok()) << dir.error();
  const fs::path& root = dir->path();
  status arranged = c.arrange(root);
  // Only a mknod failure without root leads to a skip; any other failure, or mknod failing for
  // root, goes on to the assertion below.
  if (!arranged.ok() && arranged.error().starts_with("mknod") && ::geteuid() != 0) {
    GTEST_SKIP() << "a device node needs root: " << arranged.error();
  }
  ASSERT_TRUE(arranged.ok()) << arranged.error();
  // The source open as the service has it: its log and index beside it.
  std::optional<holding_process> service_like;
  // A source given as raw bytes is no database here, so no connection could hold it open.
  if (std::holds_alternative<database_sql>(c.source)) {
    auto opened = holding_process::start(database_file(root));
    ASSERT_TRUE(opened.ok()) << opened.error();
    service_like.emplace(std::move(opened.value()));
    // Without this check, the case that aims at the source's log could pass although no log was
    // there to protect.
    ASSERT_TRUE(fs::exists(root / "database/data.db-wal"));
  }
  std::optional<holding_process> holder;
  if (c.held) {
    // The second argument asks for the open read transaction. An idle connection holds no lock on
    // a database in rollback-journal mode, and the lock is what the expected message reports.
    auto opened = holding_process::start(root / *c.held, true);
    ASSERT_TRUE(opened.ok()) << opened.error();
    holder.emplace(std::move(opened.value()));
  }
  // Taken only after both processes are up, because opening and using a WAL database creates its
  // -wal and -shm files; an earlier snapshot would lay those changes on the tool.
  auto before = snapshot(root);

  auto run = run_tool(TALLY_ADMIN, c.args, {.workdir = root});
  ASSERT_TRUE(run.ok()) << run.error();

  // The comparison runs while the holding processes still have their files open. When the last
  // connection to a WAL database closes, SQLite normally checkpoints the log and deletes it, which
  // would look like a change made by the tool.
  expect_refused_leaving_all_as_it_was(run.value(), 1, "tally-admin: " + c.error + "\n", root, before);
}

// The case names become part of the test names, so each must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, admin_backup_refusals, ::testing::ValuesIn(backup_refusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tally::blackbox
