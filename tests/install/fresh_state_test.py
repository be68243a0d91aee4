#!/usr/bin/env python3
"""tally installed into a DESTDIR and run as its systemd unit would run it,
without systemd: the command lines, the environment (its EnvironmentFile
too) and the umask are read from the installed tally.service, and each
program runs in a fresh state
directory (the unit's WorkingDirectory) as an unprivileged user when the
test runs as root. The test passes when

- the install, made under umask 077, is readable by that user;
- it writes the settings file that the unit reads, DESTDIR/etc/default/tally,
  from the installed example and readable by root alone, and a second
  install leaves the operator's own file as it is;
- a first attempt at the database that fails half-way leaves nothing that
  the next start would take for a database;
- the first start (ExecStartPre, then ExecStart) makes database/data.db from
  the installed schema, in WAL mode and without rows, and serves an empty
  catalogue and the installed front end;
- an activity added then is still listed after a stop and a second start,
  and the second ExecStartPre leaves the database's files as they were;
- as root, the README's way of adding a user (tally-admin run by root in
  the state directory) leaves every file of the database to the service's
  user, and the new user signs in.

Usage: fresh_state_test.py BUILD_DIR [CMAKE]. As root it runs in a network
namespace of its own; otherwise it takes port 8080 in turn with the
black-box tests (their lock file).
"""

from __future__ import annotations

import fcntl
import hashlib
import http.client
import json
import os
import shlex
import shutil
import sqlite3
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "topology"))
import topology  # noqa: E402  (its process and network helpers)

PREFIX = "/opt/tally"  # not the default, so that the unit must follow it
PORT = 8080
NOBODY = 65534  # nobody and nogroup on Debian
PORT_LOCK = "/tmp/tally-blackbox-port-8080.lock"  # tests/blackbox/main.cc
# systemd's PATH for services; nothing else of this process's environment
# reaches the service.
SERVICE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
NEW_ACTIVITY = {"name": "Water the plants", "points": 2}


class Failure(Exception):
    pass


def check(condition: bool, what: str) -> None:
    if not condition:
        raise Failure(what)


# --- the unit ---------------------------------------------------------------

def installed(destdir: Path, path_in_prefix: str) -> Path:
    return destdir / PREFIX.lstrip("/") / path_in_prefix


def service_section(unit_file: Path) -> list[tuple[str, str]]:
    """The [Service] section's settings, in order (a key may repeat)."""
    settings, section = [], ""
    for line in unit_file.read_text().splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line
        elif section == "[Service]":
            key, _, value = line.partition("=")
            settings.append((key.strip(), value.strip()))
    return settings


def values(settings: list[tuple[str, str]], key: str) -> list[str]:
    return [value for k, value in settings if k == key]


def one_value(settings: list[tuple[str, str]], key: str) -> str:
    found = values(settings, key)
    check(len(found) == 1, f"the unit sets {key}= {len(found)} times, the test expects once")
    return found[0]


class InstalledUnit:
    """The installed unit's way of running the service, with every path
    under the prefix moved into the DESTDIR."""

    def __init__(self, destdir: Path):
        self.destdir = destdir
        settings = service_section(installed(destdir, "lib/systemd/system/tally.service"))
        state_directory = "/var/lib/" + one_value(settings, "StateDirectory")
        check(one_value(settings, "WorkingDirectory") == state_directory,
              "WorkingDirectory= is not the StateDirectory=, the one directory it may write")
        self.start_pre = [self.command(line) for line in values(settings, "ExecStartPre")]
        self.start = self.command(one_value(settings, "ExecStart"))
        self.umask = int(one_value(settings, "UMask"), 8)
        self.environment = {"PATH": SERVICE_PATH}
        for line in values(settings, "Environment"):
            for assignment in shlex.split(line):
                name, _, value = assignment.partition("=")
                self.environment[name] = value
        for line in values(settings, "EnvironmentFile"):
            self.environment.update(self.environment_file(line))

    def environment_file(self, line: str) -> dict[str, str]:
        """The assignments of an EnvironmentFile=, read below the DESTDIR
        (all of it lies there, /etc/default included); one marked "-" may be
        missing."""
        optional, path = line.startswith("-"), Path(self.destdir, line.lstrip("-").lstrip("/"))
        if optional and not path.exists():
            return {}
        assignments = {}
        for entry in path.read_text().splitlines():
            entry = entry.strip()
            if entry and entry[0] not in "#;":
                name, _, value = entry.partition("=")
                assignments[name.strip()] = " ".join(shlex.split(value))
        return assignments

    def command(self, line: str) -> list[str]:
        # A prefix changes how systemd runs the command ("-" ignores its
        # failure, "+" gives it full privileges): the test runs none.
        check(not line.startswith(("-", "@", ":", "+", "!")),
              f"a command prefix the test cannot model: {line}")
        check("%" not in line and "$" not in line,
              f"specifiers or variables the test cannot model: {line}")
        return [self.into_destdir(word) for word in shlex.split(line)]

    def into_destdir(self, word: str) -> str:
        if word == PREFIX or word.startswith(PREFIX + "/"):
            return str(self.destdir) + word
        return word


# --- running as the service -------------------------------------------------

class StateDirectory:
    """A fresh working directory and the way the unit's user runs in it."""

    def __init__(self, path: Path, unit: InstalledUnit):
        self.path = path
        self.unit = unit
        path.mkdir(mode=0o700)
        self.as_user: list[str] = []
        if os.geteuid() == 0:
            os.chown(path, NOBODY, NOBODY)
            self.as_user = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                            "--clear-groups", "--"]
        self.start_pre_log = open(path.parent / "start-pre.log", "ab")
        self.service_log = open(path.parent / "service.log", "ab")

    def run(self, command: list[str]) -> int:
        """Runs a command as the unit runs its ExecStartPre; its status."""
        done = subprocess.run(self.as_user + command, **self._options(self.start_pre_log))
        return done.returncode

    def prepare(self) -> None:
        for command in self.unit.start_pre:
            status = self.run(command)
            check(status == 0, f"ExecStartPre {shlex.join(command)} exited with status {status}")

    def start(self) -> subprocess.Popen:
        process = subprocess.Popen(self.as_user + self.unit.start,
                                   **self._options(self.service_log))
        topology.wait_for_port("127.0.0.1", PORT, process, "tally")
        return process

    def database_files(self) -> dict[str, tuple]:
        """Each of the database's files with its inode, time and content."""
        found = {}
        for file in sorted((self.path / "database").glob("data.db*")):
            status = file.stat()
            content = hashlib.sha256(file.read_bytes()).hexdigest()
            found[file.name] = (status.st_ino, status.st_mtime_ns, content)
        return found

    def _options(self, log) -> dict:
        return dict(cwd=self.path, env=self.unit.environment, stdout=log, stderr=log,
                    preexec_fn=lambda: os.umask(self.unit.umask))


def request(method: str, path: str, body: object = None) -> tuple[int, bytes]:
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    try:
        payload = None if body is None else json.dumps(body)
        connection.request(method, path, body=payload)
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def announced_body_answer(path: str, length: int) -> tuple[int, bytes]:
    """The answer to a POST whose head announces `length` bytes of body, of
    which none is sent."""
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    try:
        connection.putrequest("POST", path)
        connection.putheader("Content-Type", "application/json")
        connection.putheader("Content-Length", str(length))
        connection.endheaders()
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def catalogue() -> object:
    status, body = request("GET", "/getTasks")
    check(status == 200, f"GET /getTasks answered {status}: {body!r}")
    return json.loads(body)["tasks"]


# --- the checks -------------------------------------------------------------

def tables_of(connection: sqlite3.Connection) -> list[tuple]:
    return connection.execute("SELECT type, name, sql FROM sqlite_master ORDER BY name").fetchall()


def check_made_from_schema(database: Path, schema: Path) -> None:
    header = database.read_bytes()[:100]
    check(header[18:20] == b"\x02\x02", "the database is not in WAL mode (header bytes 18-19)")
    expected = sqlite3.connect(":memory:")
    expected.executescript(schema.read_text())
    # immutable: read the file as it is, without making -wal or -shm files
    # that the service's user could not then open.
    made = sqlite3.connect(f"file:{database}?immutable=1", uri=True)
    check(tables_of(made) == tables_of(expected),
          "the database's tables are not the installed schema's")
    for _, name, _ in tables_of(made):
        rows = made.execute(f'SELECT count(*) FROM "{name}"').fetchone()[0]
        check(rows == 0, f"the new database's table {name} holds {rows} rows")
    made.close()


def check_failed_attempt_leaves_nothing(destdir: Path, state: StateDirectory) -> None:
    """The database maker, stopped half-way (here by a failing statement
    after the schema's), must leave no database/data.db: the next start
    would take it for the database and never make the real one."""
    broken = state.path.parent / "broken.sql"
    schema = installed(destdir, "share/tally/schema.sql").read_text()
    broken.write_text(schema + "\nINSERT INTO no_such_table VALUES (1);\n")
    broken.chmod(0o644)
    maker = installed(destdir, "libexec/tally/make-database")
    check(state.run([str(maker), "database/data.db", str(broken)]) != 0,
          "make-database succeeded on a failing statement")
    check(not (state.path / "database/data.db").exists(),
          "a failed make-database left database/data.db behind")


def install(build: Path, cmake: str, destdir: Path) -> None:
    # Under a careful root's umask: the service's user must still read it.
    done = subprocess.run([cmake, "--install", str(build), "--prefix", PREFIX],
                          env={**os.environ, "DESTDIR": str(destdir)},
                          preexec_fn=lambda: os.umask(0o077), capture_output=True, text=True)
    check(done.returncode == 0, f"cmake --install failed:\n{done.stdout}{done.stderr}")


SETTINGS_FILE = "etc/default/tally"  # below the DESTDIR, whatever the prefix


def check_settings_file_kept(build: Path, cmake: str, destdir: Path) -> None:
    """The first install wrote the settings file from its example, root's
    alone; a later one leaves the operator's own file as it is."""
    settings = destdir / SETTINGS_FILE
    example = installed(destdir, "share/tally/tally.default")
    check(settings.exists() and settings.read_bytes() == example.read_bytes(),
          f"the install did not write {SETTINGS_FILE} from share/tally/tally.default")
    check(settings.stat().st_mode & 0o7777 == 0o600,
          f"{SETTINGS_FILE} has mode {settings.stat().st_mode & 0o7777:o}, not 600")
    operators = settings.read_text() + "TALLY_DATABASE_URL=postgresql://tally@localhost/tally\n"
    settings.write_text(operators)
    install(build, cmake, destdir)
    check(settings.read_text() == operators, f"a second install replaced the operator's {SETTINGS_FILE}")
    settings.write_text(example.read_text())


def run(work: Path, build: Path, cmake: str) -> None:
    destdir = work / "dest"
    install(build, cmake, destdir)
    check_settings_file_kept(build, cmake, destdir)
    share = installed(destdir, "share/tally")
    state = StateDirectory(work / "state", InstalledUnit(destdir))

    check_failed_attempt_leaves_nothing(destdir, state)

    state.prepare()
    check_made_from_schema(state.path / "database/data.db", share / "schema.sql")
    service = state.start()
    try:
        check(catalogue() is None, "a new database's catalogue is not empty")
        status, script = request("GET", "/frontend/app.js")
        check(status == 200 and script == (share / "frontend/app.js").read_bytes(),
              f"GET /frontend/app.js answered {status}, not the installed file")
        status, body = request("POST", "/addTask", NEW_ACTIVITY)
        check(status == 200, f"POST /addTask answered {status}: {body!r}")
        # The installed settings reach the service: a body announced past
        # their 1 MiB is refused before it is read (so none is sent here).
        status, body = announced_body_answer("/addTask", (1 << 20) + 1)
        check(status == 413, f"a body over 1 MiB answered {status}, not 413: {body[:80]!r}")
    finally:
        topology.stop(service)

    before = state.database_files()
    state.prepare()
    check(state.database_files() == before, "the second ExecStartPre changed the database's files")
    service = state.start()
    try:
        listed = catalogue()
        check(listed == [{"tid": 1, **NEW_ACTIVITY}], f"after a restart the catalogue is {listed}")
    finally:
        topology.stop(service)

    if os.geteuid() == 0:
        check_user_added_as_database_owner(destdir, state)


# The README's command for adding a user to the installed service's
# database, run by root in the state directory. A file that SQLite makes
# beside the database (its -wal or -shm) must belong to the service's user,
# or the service could not open it; SQLite, run by root, gives such a file
# the database's owner.
ADD_USER = "tally-admin users add kim admin"


def check_user_added_as_database_owner(destdir: Path, state: StateDirectory) -> None:
    database = state.path / "database/data.db"
    for side_file in database.parent.glob("data.db-*"):
        side_file.unlink()  # as after a clean close: the command must make them
    path = f"{installed(destdir, 'bin')}:{SERVICE_PATH}"
    done = subprocess.run(["bash", "-c", ADD_USER], cwd=state.path, input="kim-secret\n",
                          env={"PATH": path}, capture_output=True, text=True)
    check(done.returncode == 0, f"{ADD_USER} failed: {done.stdout}{done.stderr}")
    owner = database.stat().st_uid
    for file in sorted(database.parent.iterdir()):
        check(file.stat().st_uid == owner, f"{file.name} does not belong to the service's user")
    service = state.start()
    try:
        status, body = request("POST", "/login", {"name": "kim", "password": "kim-secret"})
        check(status == 200 and json.loads(body)["role"] == "admin",
              f"the added user's login answered {status}: {body!r}")
    finally:
        topology.stop(service)


def take_port_in_turn() -> int:
    """The black-box tests' lock on port 8080 (see tests/blackbox/main.cc
    for why the file is opened this way); held until the process ends."""
    while True:
        try:
            fd = os.open(PORT_LOCK, os.O_RDONLY)
        except FileNotFoundError:
            try:
                fd = os.open(PORT_LOCK, os.O_RDONLY | os.O_CREAT | os.O_EXCL, 0o644)
            except FileExistsError:
                continue
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd


def in_private_network() -> bool:
    """As root, runs this test again in a network namespace of its own
    (topology.enter_private_network); False where it cannot have one."""
    if os.environ.get(topology.PRIVATE_NETWORK_MARK):
        return True
    if os.geteuid() != 0:
        return False
    if subprocess.run(["unshare", "--net", "true"], capture_output=True).returncode != 0:
        return False
    return topology.enter_private_network()


def main() -> int:
    build = Path(sys.argv[1]).resolve()
    cmake = sys.argv[2] if len(sys.argv) > 2 else "cmake"
    if not in_private_network():
        take_port_in_turn()
    work = Path(tempfile.mkdtemp(prefix="tally-install-", dir=topology.temporary_directory()))
    work.chmod(0o755)  # the service's user reaches the DESTDIR through it
    try:
        run(work, build, cmake)
    except (Failure, topology.SetupError) as failure:
        print(f"FAILED: {failure}")
        for log in sorted(work.glob("*.log")):
            print(f"--- {log.name}\n{log.read_text(errors='replace')}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("installed tally made its database, kept its row over a restart and served its front end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
