#!/usr/bin/env python3
"""tally's load benchmark, run by `make bench`.

Each scenario starts a fresh build-release/tally (TALLY_MODE=release) in a
copy of a fixture working directory and puts wrk on it: a warm-up run, then
the measured run. In the same run an nginx on another loopback port serves
the same app.js and a fixed 404 text answer: the reference for what this
machine's HTTP stack can do, so that the targets are ratios measured side by
side rather than absolute figures from a noisy shared machine.

Every fixture exists twice, its database in WAL mode and with a rollback
journal (journal_mode DELETE): the service keeps the file's own mode, so the
scenarios that use the database run on both, named <scenario>/wal and
<scenario>/rollback (--only takes either name, or the bare scenario name for
both). Just before the first insert scenario of a table and journal mode,
build-release/bench/tally-commit-rate inserts into that table of a fresh copy
of the fixture, one autocommit INSERT after another on one connection with
the service's settings and SQLite library, for a few seconds: the rate a
single writer gets from that file, which the insert scenarios are held
against.

Unless --no-base, the commit the work starts from (--base) is checked out in
a git worktree under build-base/ and built Release there, and getTasks-10 is
measured on that build and on this one in alternating turns (base, new, new,
base, ...), a fresh service each run, on both journal modes: the processor
time per request of the two builds, on one machine at one time.

getTasks-10, getHistory-100 and addTask also run on a PostgreSQL server of
the benchmark's own (scripts/postgres-server.sh in the work directory, a
fresh copy of a template database holding the fixture's rows for each run):
<name>/postgres on one process, <name>/postgres-x3 on three processes, each
on a host of its own (a network namespace on a bridge, tests/topology/
topology.py), behind nginx with deploy/nginx-upstream.conf on port 8080.
Their processor time counts the service's processes, every process of the
server (the backends of sessions that ended too) and, for -x3, nginx's; the
table prints it by process, with the sessions the server opened per request.
--only postgres (or postgres-x3, wal, rollback) picks every scenario on that
store. The -x3 scenarios need root.

As root the whole run happens in a private network namespace (the service's
port is fixed at 8080); otherwise port 8080 must be free.

Besides the right password, logins are measured with a wrong password and
with a name no row holds, whose times must not tell the two apart; and on a
single connection from one client, alone and while another client floods
the same service with wrong passwords on many connections, whose times show
whether the flood can take the password checks for itself. The two clients
pose as different addresses with X-Forwarded-For, which the service
believes from a loopback peer.

Prints a table and the targets, and writes bench/results/<stamp>.json.
Exit status 1 when a target is missed, 2 when the run itself fails.
"""

from __future__ import annotations

import argparse
import dataclasses
import functools
import http.client
import itertools
import json
import os
import resource
import shutil
import statistics
import socket
import sqlite3
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "topology"))
sys.dont_write_bytecode = True
import topology  # noqa: E402  (the processes, the hosts and nginx, shared with the topology test)

BUILD = ROOT / "build-release"
BASE_BUILD = ROOT / "build-base"
BASE_COMMIT = "a67fe06"  # the main this tree's changes start from
TALLY_PORT = 8080
NGINX_PORT = 8081

# The journal modes a database scenario runs on, each on a fixture of its
# own, and the journal_mode each fixture file holds. The service never sets
# the mode, so the file's own is the one it runs with.
JOURNAL_MODES = {"wal": "wal", "rollback": "delete"}
JOURNALS = tuple(JOURNAL_MODES)


@dataclasses.dataclass(frozen=True)
class Scenario:
    name: str
    fixture: str  # "tasks-10" or "tasks-1000"
    path: str
    method: str = "GET"
    body: str = ""
    status: int = 200  # the status every answer must have
    client: str = ""  # the client address it poses as, sent as X-Forwarded-For
    connections: int = 0  # wrk's connections; 0 for --connections
    journal: str = "wal"  # the journal mode of the fixture's database
    reference: str = ""  # the scenario or commit rate its req/s are taken against
    least_ratio: float = 0  # the target for that ratio, when there is one
    most_p99_ms: float = 0  # the target for its p99 latency, when there is one
    # The table each request adds a row to. wrk counts only answers of 400
    # or more as failures, and a failed insert can answer otherwise, so the
    # rows the file gained are counted against the answers.
    inserts_into: str = ""
    # The target for its processor time per request over the base build's,
    # measured side by side; 0 when it is not compared with the base build.
    most_cpu_ratio_to_base: float = 0
    # The scenario whose median latency its own is compared with, and the
    # bounds that ratio must stay within.
    latency_reference: str = ""
    latency_bounds: tuple[float, float] = (0, 0)
    # Another scenario that loads the same service while this one is
    # measured: it starts first and runs until this one is done.
    alongside: Scenario | None = None
    # The tally processes on the PostgreSQL server, with nginx in front of
    # them when more than one; 0 for one process on the SQLite file.
    postgres_processes: int = 0

    @property
    def fixture_key(self) -> str:
        """The working directory it copies: the SQLite file's journal mode,
        or the front end alone, since the rows are on the server."""
        return "frontend" if self.postgres_processes else f"{self.fixture}/{self.journal}"

    @property
    def family(self) -> str:
        """The name without the store: what picks it on every store."""
        return self.name.split("/")[0]

    @property
    def store(self) -> str:
        """wal, rollback, postgres or postgres-x3: what picks it on every
        scenario that has it."""
        return self.name.partition("/")[2]


@dataclasses.dataclass(frozen=True)
class CommitRate:
    """One connection's autocommit inserts into a table of a fixture, one
    after another, with the service's connection settings: what the file
    allows a single writer, which the insert scenarios are held against."""
    table: str
    journal: str

    @property
    def name(self) -> str:
        return f"commit-{self.table}/{self.journal}"


COMMIT_RATES = {c.name: c for c in (CommitRate(table, journal)
                                    for table in ("activities", "history") for journal in JOURNALS)}
COMMIT_RATE_SECONDS = 3

# The insert scenarios' targets, by journal mode: the least ratio of their
# req/s to the file's own commit rate, and the most p99 latency (ms).
COMMIT_RATE_TARGETS = {"wal": (0.5, 40), "rollback": (0.8, 150)}


def on_each_journal(scenario: Scenario, commits_into: str = "") -> list[Scenario]:
    """The scenario on the fixture of each journal mode, named
    <name>/<journal>. One that inserts into a table (`commits_into`) is held
    against that table's commit rate on the same journal mode."""
    variants = []
    for journal in JOURNALS:
        targets = {}
        if commits_into:
            least_ratio, most_p99_ms = COMMIT_RATE_TARGETS[journal]
            targets = {"inserts_into": commits_into,
                       "reference": CommitRate(commits_into, journal).name,
                       "least_ratio": least_ratio, "most_p99_ms": most_p99_ms}
        variants.append(dataclasses.replace(scenario, name=f"{scenario.name}/{journal}",
                                            journal=journal, **targets))
    return variants


# The PostgreSQL variants of a scenario: one process, and three on hosts of
# their own behind nginx with deploy/nginx-upstream.conf.
POSTGRES_STORES = {"postgres": 1, "postgres-x3": 3}


def on_each_store(scenario: Scenario, commits_into: str = "") -> list[Scenario]:
    """The scenario on each journal mode of the SQLite file, and on the
    PostgreSQL server as <name>/postgres and <name>/postgres-x3. Those hold
    no targets: their figures stand beside the file's of the same run."""
    variants = on_each_journal(scenario, commits_into)
    for store, processes in POSTGRES_STORES.items():
        variants.append(dataclasses.replace(scenario, name=f"{scenario.name}/{store}",
                                            postgres_processes=processes, inserts_into=commits_into,
                                            least_ratio=0, most_cpu_ratio_to_base=0))
    return variants


REFERENCES = [
    Scenario("nginx-fixed-404", "", "/bench/unmatched", status=404),
    Scenario("nginx-static-js", "", "/frontend/app.js"),
]

LOGIN_OK = '{"name":"bench","password":"bench-password"}'
LOGIN_WRONG = '{"name":"bench","password":"not-the-bench-password"}'
LOGIN_UNKNOWN = '{"name":"nobody-has-this-name","password":"bench-password"}'

# Many connections of wrong passwords from one address, beside which the
# logins of another address are measured.
WRONG_PASSWORD_FLOOD = Scenario("login-flood", "tasks-10", "/login", "POST", LOGIN_WRONG,
                                status=404, client="10.0.0.1")

# One connection of wrong passwords, measured beside an unknown name's.
WRONG_PASSWORD_BESIDE = Scenario("login-wrong", "tasks-10", "/login", "POST", LOGIN_WRONG,
                                 status=404, client="10.0.0.3", connections=1)

SCENARIOS = [
    Scenario("unmatched", "tasks-10", "/bench/unmatched", status=404,
             reference="nginx-fixed-404", least_ratio=0.5),
    *on_each_store(Scenario("getTasks-10", "tasks-10", "/getTasks", reference="nginx-fixed-404",
                            least_ratio=0.25, most_cpu_ratio_to_base=0.65)),
    *on_each_journal(Scenario("getTasks-1000", "tasks-1000", "/getTasks")),
    *on_each_store(Scenario("getHistory-100", "tasks-10", "/getHistory")),
    *on_each_store(Scenario("addTask", "tasks-10", "/addTask", "POST",
                            '{"name":"Bench activity","points":5}'), commits_into="activities"),
    *on_each_journal(Scenario("completeTask", "tasks-10", "/completeTask", "POST",
                              '{"uid":1,"tid":3,"time":"2026-12-21T10:00:00Z","pointsGained":5}'),
                     commits_into="history"),
    *on_each_journal(Scenario("login-ok", "tasks-10", "/login", "POST", LOGIN_OK)),
    # On one connection, the time of a check itself: with many, the medians
    # are those of the queue for the password checks. The two run side by
    # side on one service, as two clients, so that both meet the same
    # machine: a password check here drifts by a third within seconds.
    Scenario("login-unknown", "tasks-10", "/login", "POST", LOGIN_UNKNOWN, status=404,
             client="10.0.0.4", connections=1, alongside=WRONG_PASSWORD_BESIDE,
             latency_reference="login-wrong", latency_bounds=(0.8, 1.25)),
    # One client's logins on one connection, alone and during a flood from
    # another client: the flood must not take the password checks for itself.
    Scenario("login-idle", "tasks-10", "/login", "POST", LOGIN_OK, client="10.0.0.2",
             connections=1),
    Scenario("login-during-flood", "tasks-10", "/login", "POST", LOGIN_OK, client="10.0.0.2",
             connections=1, alongside=WRONG_PASSWORD_FLOOD,
             latency_reference="login-idle", latency_bounds=(0, 3)),
    Scenario("static-js", "tasks-10", "/frontend/app.js", reference="nginx-static-js",
             least_ratio=0.8),
    Scenario("page", "tasks-10", "/"),
]

PEAK_RSS_LIMIT_MIB = 64
# A password check holds yescrypt's working memory while it runs, and the
# service runs one check per processor at once: the login scenarios may
# take that much beside the rest.
HASH_WORK_MIB = 16
IDLE_RSS_LIMIT_KIB = 32
IDLE_LATENCY_LIMIT_MS = 50


class BenchError(Exception):
    pass


# --- fixtures -------------------------------------------------------------

def make_frontend(directory: Path) -> None:
    """A front end of the sizes the scenarios name: a 2 KB index.html that is
    a real template, and a 10 KB app.js."""
    directory.mkdir(parents=True)
    rows = "".join(f'      <li class="activity" data-id="{i}">Activity {i}</li>\n' for i in range(1, 33))
    page = ("<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
            "  <title>{{ \"tally\" }}</title>\n  <script src=\"/frontend/app.js\" defer></script>\n"
            "</head>\n<body>\n  <main>\n    <ul>\n" + rows + "    </ul>\n  </main>\n</body>\n</html>\n")
    page = page.replace("</main>", "<p>" + "x" * max(0, 2048 - len(page) - 7) + "</p></main>", 1)
    (directory / "index.html").write_text(page)
    lines = []
    size = 0
    i = 0
    while size < 10 * 1024:
        line = f"function activity{i}(points) {{ return {{ id: {i}, points: points + {i} }}; }}\n"
        lines.append(line)
        size += len(line)
        i += 1
    (directory / "app.js").write_text("".join(lines)[: 10 * 1024])


FIXTURE_ACTIVITIES = {"tasks-10": 10, "tasks-1000": 1000}


def fixture_activities(count: int) -> list[tuple[str, int]]:
    """The rows (name, points) of a fixture's catalogue, on either store."""
    return [(f"Activity {i}", i % 20 + 1) for i in range(1, count + 1)]


def fixture_history() -> list[tuple[int, int, str, int]]:
    """The 100 completions (uid, taskid, time, pointsGained) of every fixture."""
    return [(1, i % 10 + 1, f"2026-12-{i % 28 + 1:02d}T08:{i % 60:02d}:00Z", i % 20 + 1)
            for i in range(100)]


def make_database(path: Path, activities: int, password_hash: str, journal: str) -> None:
    path.parent.mkdir(parents=True)
    db = sqlite3.connect(path)
    db.execute(f"PRAGMA journal_mode={JOURNAL_MODES[journal]}")
    db.executescript((ROOT / "database" / "schema.sql").read_text())
    db.execute("INSERT INTO users (id, name, password, role) VALUES (1, 'bench', ?, 'admin')",
               (password_hash,))
    db.executemany("INSERT INTO activities (name, points) VALUES (?, ?)",
                   fixture_activities(activities))
    db.executemany("INSERT INTO history VALUES (?, ?, ?, ?)", fixture_history())
    db.commit()
    db.close()
    expect_journal_mode(path, journal)


def journal_mode_of(path: Path) -> str:
    """The journal mode the file holds; asking for it changes nothing."""
    db = sqlite3.connect(path)
    try:
        return db.execute("PRAGMA journal_mode").fetchone()[0]
    finally:
        db.close()


def row_count(path: Path, table: str) -> int:
    db = sqlite3.connect(path)
    try:
        return db.execute(f"SELECT count(*) FROM {table}").fetchone()[0]
    finally:
        db.close()


def expect_journal_mode(path: Path, journal: str) -> None:
    found = journal_mode_of(path)
    if found != JOURNAL_MODES[journal]:
        raise BenchError(f"{path} holds journal mode {found}, expected {JOURNAL_MODES[journal]}")


def bench_password_hash() -> str:
    return subprocess.run([str(BUILD / "tally-passwd")], input="bench-password\n",
                          capture_output=True, text=True, check=True).stdout.strip()


def make_fixtures(work: Path, password_hash: str) -> dict[str, Path]:
    """A working directory for the service per fixture and journal mode,
    keyed "<fixture>/<journal>", and one with the front end alone, keyed
    "frontend", for the service on PostgreSQL: without a database file, a
    service that took no notice of TALLY_DATABASE_URL fails at once."""
    fixtures = {}
    for name, activities in FIXTURE_ACTIVITIES.items():
        for journal in JOURNALS:
            directory = work / "fixtures" / name / journal
            make_database(directory / "database" / "data.db", activities, password_hash, journal)
            make_frontend(directory / "frontend")
            fixtures[f"{name}/{journal}"] = directory
    make_frontend(work / "fixtures" / "frontend" / "frontend")
    fixtures["frontend"] = work / "fixtures" / "frontend"
    return fixtures


def sql_text(value: str) -> str:
    return "'" + value.replace("'", "''") + "'"


class PostgresServer:
    """The benchmark's own PostgreSQL server (scripts/postgres-server.sh in
    the work directory), with a template database per fixture holding the
    rows of the fixture's SQLite file, and a fresh copy of it for each run."""

    # wrk's connections, each a request at a time, each of which may hold
    # a connection of the service's pool, with room to spare.
    SETTINGS = ("max_connections=300",)

    def __init__(self, work: Path):
        self.directory = work / "postgres"
        self.conninfo = topology.start_postgres(self.directory, *self.SETTINGS)

    def make_fixtures(self, names: set[str], password_hash: str) -> None:
        for name in sorted(names):
            rows = fixture_activities(FIXTURE_ACTIVITIES[name])
            conninfo = topology.create_database(self.conninfo, self.template(name))
            topology.psql(conninfo, "\n".join([
                "INSERT INTO users (id, name, password, role) VALUES "
                f"(1, 'bench', {sql_text(password_hash)}, 'admin');",
                "INSERT INTO activities (name, points) VALUES "
                + ", ".join(f"({sql_text(n)}, {p})" for n, p in rows) + ";",
                "INSERT INTO history VALUES "
                + ", ".join(f"({u}, {t}, {sql_text(time)}, {p})" for u, t, time, p in fixture_history())
                + ";"]))

    @staticmethod
    def template(fixture: str) -> str:
        return f"fixture-{fixture}"

    def fresh_database(self, fixture: str, name: str) -> str:
        """A copy of the fixture's database named `name`; its conninfo."""
        return topology.create_database(self.conninfo, name, template=self.template(fixture))

    def cpu_seconds(self) -> float:
        return topology.postgres_cpu_seconds(self.directory)

    def sessions(self, database: str) -> int:
        """The sessions the database has had, once the last has ended (a
        session's figures are counted when it ends at the latest)."""
        deadline = time.monotonic() + 10
        while topology.psql(self.conninfo, "SELECT count(*) FROM pg_stat_activity "
                            f"WHERE datname = {sql_text(database)}").strip() != "0":
            if time.monotonic() > deadline:
                raise BenchError(f"sessions of {database} still open 10 s after the service ended")
            time.sleep(0.05)
        return int(topology.psql(self.conninfo, "SELECT sessions FROM pg_stat_database "
                                 f"WHERE datname = {sql_text(database)}"))

    def row_count(self, database: str, table: str) -> int:
        return int(topology.psql(topology.with_database(self.conninfo, database),
                                 f"SELECT count(*) FROM {table}"))

    def stop(self) -> None:
        topology.stop_postgres(self.directory)


# --- processes ------------------------------------------------------------

def cpu_seconds(pids: list[int]) -> float:
    return sum(topology.process_cpu_seconds(pid) for pid in pids)


def status_kib(pid: int, field: str) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise BenchError(f"no {field} for process {pid}")


def wait_for_port(port: int, process: subprocess.Popen, what: str) -> None:
    topology.wait_for_port("127.0.0.1", port, process, what)


stop = topology.stop


def default_soft_limit() -> None:
    """Runs in the child before exec: the soft open-file limit most shells
    give, so that the run shows the service raising it."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))


_run_numbers = itertools.count(1)


def fresh_copy(fixture: Path, work: Path, name: str) -> Path:
    """A copy of the fixture directory of its own for one run."""
    directory = work / "runs" / f"{next(_run_numbers):02d}-{name.replace('/', '-')}"
    shutil.copytree(fixture, directory)
    return directory


def spawn_tally(directory: Path, binary: Path = BUILD / "tally", environment: dict | None = None,
                stderr_name: str = "stderr", launch=subprocess.Popen) -> subprocess.Popen:
    """The service in `directory`, its standard error into a file there;
    `launch` is subprocess.Popen or a host's (topology.HostNetwork.popen)."""
    with open(directory / stderr_name, "wb") as stderr:
        return launch([str(binary)], cwd=directory,
                      env={**os.environ, "TALLY_MODE": "release", **(environment or {})},
                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                      stderr=stderr, preexec_fn=default_soft_limit)


def start_tally(fixture: Path, work: Path, name: str,
                binary: Path = BUILD / "tally") -> tuple[subprocess.Popen, Path]:
    directory = fresh_copy(fixture, work, name)
    process = spawn_tally(directory, binary)
    wait_for_port(TALLY_PORT, process, "tally")
    return process, directory


NGINX_REFERENCE = """\
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  types {{ application/javascript js; }}
  default_type text/plain;
  server {{
    listen 127.0.0.1:{port};
    location /frontend/ {{ root {root}; }}
    location / {{ return 404 "404 page not found"; }}
  }}
"""


def start_nginx(work: Path, fixture: Path) -> subprocess.Popen:
    prefix = work / "nginx"
    server = NGINX_REFERENCE.format(port=NGINX_PORT, root=fixture)
    return topology.start_nginx(prefix, topology.nginx_config(prefix, server), NGINX_PORT)


# --- measuring ------------------------------------------------------------

def probe(port: int, scenario: Scenario) -> None:
    """One request before the load: the answer must have the scenario's status."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    headers = {"Content-Type": "application/json"} if scenario.body else {}
    if scenario.client:
        headers["X-Forwarded-For"] = scenario.client
    connection.request(scenario.method, scenario.path, body=scenario.body or None, headers=headers)
    answer = connection.getresponse()
    answer.read()
    connection.close()
    if answer.status != scenario.status:
        raise BenchError(f"{scenario.name}: {scenario.method} {scenario.path} answered "
                         f"{answer.status}, expected {scenario.status}")


def connections_of(scenario: Scenario, args) -> int:
    return scenario.connections or args.connections


def start_wrk(port: int, scenario: Scenario, args, seconds: float) -> subprocess.Popen:
    env = {**os.environ, "BENCH_METHOD": scenario.method, "BENCH_BODY": scenario.body,
           "BENCH_FORWARDED_FOR": scenario.client}
    connections = connections_of(scenario, args)
    # wrk refuses more threads than connections.
    command = ["wrk", f"-t{min(args.threads, connections)}", f"-c{connections}", f"-d{seconds:g}s",
               "--timeout", "5s", "-s", str(ROOT / "bench" / "report.lua"),
               f"http://127.0.0.1:{port}{scenario.path}"]
    return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def wrk_figures(process: subprocess.Popen, scenario: Scenario) -> dict:
    """Waits for a wrk run to end and returns the figures report.lua printed."""
    stdout, stderr = process.communicate()
    if process.returncode != 0:
        raise BenchError(f"wrk failed for {scenario.name}: {stderr.strip()}")
    return json.loads(stdout.strip().splitlines()[-1])


def wrk(port: int, scenario: Scenario, args, seconds: float) -> dict:
    return wrk_figures(start_wrk(port, scenario, args, seconds), scenario)


def summarise(scenario: Scenario, figures: dict, args, cpu_s_per_10k: float | None) -> dict:
    """The result of one wrk run, as the table and the JSON show it."""
    requests = figures["requests"]
    socket_errors = sum(figures[k] for k in ("connect_errors", "read_errors", "write_errors", "timeouts"))
    # wrk counts the answers with a status of 400 or more; for a scenario
    # whose answers are 404, the unintended ones are those it did not count.
    status_errors = figures["status_errors"]
    wrong_status = status_errors if scenario.status == 200 else requests - status_errors
    # wrk reports latencies of 0 for a run that got no answer: none then,
    # rather than a figure that would meet any latency target.
    answered = requests > 0
    return {
        "scenario": scenario.name,
        "program": "tally",
        "journal": scenario.journal if scenario.fixture and not scenario.postgres_processes else None,
        "store": scenario.store or None,
        "request": f"{scenario.method} {scenario.path}",
        "client": scenario.client or None,
        "connections": connections_of(scenario, args),
        "requests": requests,
        "rps": requests / (figures["duration_us"] / 1e6),
        "p50_ms": figures["p50_us"] / 1000 if answered else None,
        "p99_ms": figures["p99_us"] / 1000 if answered else None,
        "errors": socket_errors,
        "non_2xx": wrong_status,
        "cpu_s_per_10k": cpu_s_per_10k,
    }


def per_10k(cpu: float, requests: int) -> float | None:
    return cpu / requests * 10000 if requests else None


# What a scenario's processor time counts: for each name ("tally", "nginx",
# "postgres"), a function that reads the processor seconds spent so far.
Meters = dict[str, Callable[[], float]]


def readings(meters: Meters) -> dict[str, float]:
    return {name: read() for name, read in meters.items()}


def spent_since(before: dict[str, float], meters: Meters) -> dict[str, float]:
    return {name: seconds - before[name] for name, seconds in readings(meters).items()}


def measure(port: int, meters: Meters, scenario: Scenario, args) -> dict:
    probe(port, scenario)
    warmup = wrk(port, scenario, args, args.warmup)
    before = readings(meters)
    figures = wrk(port, scenario, args, args.duration)
    spent = spent_since(before, meters)
    result = summarise(scenario, figures, args, per_10k(sum(spent.values()), figures["requests"]))
    result["cpu_s_per_10k_by_process"] = {name: per_10k(seconds, figures["requests"])
                                          for name, seconds in spent.items()}
    # Every answer since the start, the probe's too: what an insert
    # scenario's file must hold at least as many new rows as.
    result["answered_since_start"] = 1 + warmup["requests"] + figures["requests"]
    return result


# The load alongside outlasts the measured run by this much, so that wrk's
# start-up and its last answers still fall within it.
ALONGSIDE_MARGIN_S = 1


def measure_alongside(port: int, meters: Meters, scenario: Scenario, args) -> list[dict]:
    """Measures `scenario` while the scenario alongside loads the same
    service: that one starts first and has the warm-up to fill the service's
    queues; the measured run takes no warm-up of its own. Returns the result
    of the one alongside, then the scenario's."""
    other = scenario.alongside
    probe(port, other)
    probe(port, scenario)
    before = readings(meters)
    loading = start_wrk(port, other, args, args.warmup + args.duration + ALONGSIDE_MARGIN_S)
    try:
        time.sleep(args.warmup)
        measured = wrk(port, scenario, args, args.duration)
        loaded = wrk_figures(loading, other)
    finally:
        if loading.poll() is None:
            loading.kill()
            loading.wait()
    cpu = sum(spent_since(before, meters).values())
    # The service's processor time cannot be told apart by client; both
    # rows show it per 10,000 logins of either, each of which costs one
    # password check.
    cpu_s_per_10k = per_10k(cpu, loaded["requests"] + measured["requests"])
    return [summarise(other, loaded, args, cpu_s_per_10k),
            summarise(scenario, measured, args, cpu_s_per_10k)]


def run_tally_scenario(scenario: Scenario, fixtures, work: Path, args,
                       binary: Path = BUILD / "tally") -> list[dict]:
    """The scenario's result against a fresh service, after that of the one
    alongside when it has one."""
    process, directory = start_tally(fixtures[scenario.fixture_key], work, scenario.name, binary)
    meters = {"tally": lambda: cpu_seconds([process.pid])}
    try:
        if scenario.alongside:
            results = measure_alongside(TALLY_PORT, meters, scenario, args)
        else:
            results = [measure(TALLY_PORT, meters, scenario, args)]
        for result in results:
            result["peak_rss_mib"] = status_kib(process.pid, "VmHWM") / 1024
            result["open_file_limit"] = open_file_limit(process.pid)
    finally:
        stop(process)
    # The service leaves the file's journal mode alone: a run on the
    # rollback fixture that ended in WAL would not have measured rollback.
    journal_mode_after = journal_mode_of(directory / "database" / "data.db")
    for result in results:
        result["journal_mode_after"] = journal_mode_after
    if scenario.inserts_into:
        results[-1]["rows_added"] = (
            row_count(directory / "database" / "data.db", scenario.inserts_into)
            - row_count(fixtures[scenario.fixture_key] / "database" / "data.db", scenario.inserts_into))
    add_stderr(results[-1], directory)
    return results


def add_stderr(result: dict, directory: Path) -> None:
    """What the service processes of a run wrote to standard error, if anything."""
    errors = "\n".join(path.read_text(errors="replace").strip()
                       for path in sorted(directory.glob("stderr*"))).strip()
    if errors:
        result["stderr"] = errors[-2000:]


class PostgresService:
    """tally on a database of the PostgreSQL server: one process listening
    on port 8080 here, or several on hosts of their own (`network`) behind
    nginx with deploy/nginx-upstream.conf, which listens on port 8080 here in
    their place. All processes share the working directory `directory`."""

    def __init__(self, processes: int, directory: Path, conninfo: str,
                 network: topology.HostNetwork | None):
        environment = {"TALLY_DATABASE_URL": conninfo}
        self.processes: list[subprocess.Popen] = []
        self.nginx = None
        try:
            if processes == 1:
                self.processes.append(spawn_tally(directory, environment=environment))
                wait_for_port(TALLY_PORT, self.processes[0], "tally")
                return
            hosts = network.hosts[:processes]
            for n, host in enumerate(hosts, 1):
                process = spawn_tally(directory, environment=environment, stderr_name=f"stderr-{n}",
                                      launch=functools.partial(network.popen, host))
                self.processes.append(process)
                topology.wait_for_port(host.address, TALLY_PORT, process, f"tally on {host.address}")
            prefix = directory / "nginx"
            upstream = topology.upstream_config([host.address for host in hosts])
            self.nginx = topology.start_nginx(prefix, topology.nginx_config(prefix, upstream),
                                              TALLY_PORT)
        except BaseException:
            self.stop()
            raise

    def meters(self) -> Meters:
        meters = {"tally": lambda: cpu_seconds([process.pid for process in self.processes])}
        if self.nginx:
            meters["nginx"] = lambda: topology.nginx_cpu_seconds(self.nginx)
        return meters

    def stop(self) -> None:
        for process in self.processes:
            stop(process)
        if self.nginx:
            stop(self.nginx)


def run_postgres_scenario(scenario: Scenario, fixtures, work: Path, args, server: PostgresServer,
                          network: topology.HostNetwork | None) -> dict:
    """The scenario against fresh processes on a fresh copy of its
    fixture's database. Its processor time counts the processes', the whole
    PostgreSQL server's, and nginx's when there is one; the sessions the
    server opened for the database are counted over the service's life."""
    directory = fresh_copy(fixtures[scenario.fixture_key], work, scenario.name)
    database = directory.name
    conninfo = server.fresh_database(scenario.fixture, database)
    service = PostgresService(scenario.postgres_processes, directory, conninfo, network)
    try:
        result = measure(TALLY_PORT, {**service.meters(), "postgres": server.cpu_seconds},
                         scenario, args)
        pids = [process.pid for process in service.processes]
        result["peak_rss_mib"] = max(status_kib(pid, "VmHWM") for pid in pids) / 1024
        result["open_file_limit"] = open_file_limit(pids[0])
    finally:
        service.stop()
    result["postgres_sessions"] = server.sessions(database)
    if scenario.inserts_into:
        result["rows_added"] = (server.row_count(database, scenario.inserts_into)
                                - server.row_count(server.template(scenario.fixture),
                                                   scenario.inserts_into))
    add_stderr(result, directory)
    return result


def run_commit_rate(rate: CommitRate, fixtures, work: Path) -> dict:
    """tally-commit-rate on a fresh copy of the tasks-10 fixture of the
    rate's journal mode, as a row beside the scenarios."""
    directory = fresh_copy(fixtures[f"tasks-10/{rate.journal}"], work, rate.name)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    finished = subprocess.run([str(BUILD / "bench" / "tally-commit-rate"), rate.table,
                               str(COMMIT_RATE_SECONDS), str(directory / "database" / "data.db")],
                              capture_output=True, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if finished.returncode != 0:
        raise BenchError(f"{rate.name}: {finished.stderr.strip()}")
    figures = json.loads(finished.stdout)
    if figures["journal_mode"] != JOURNAL_MODES[rate.journal]:
        raise BenchError(f"{rate.name} ran on journal mode {figures['journal_mode']}")
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return {
        "scenario": rate.name,
        "program": "tally-commit-rate",
        "journal": rate.journal,
        "request": f"INSERT INTO {rate.table}",
        "sqlite": figures["sqlite"],
        "client": None,
        "connections": 1,
        "requests": figures["inserts"],
        "rps": figures["rate"],
        "p50_ms": None,
        "p99_ms": None,
        "errors": 0,
        "non_2xx": 0,
        "cpu_s_per_10k": per_10k(cpu, figures["inserts"]),
        "peak_rss_mib": None,
        "journal_mode_after": journal_mode_of(directory / "database" / "data.db"),
    }


def open_file_limit(pid: int) -> str:
    for line in Path(f"/proc/{pid}/limits").read_text().splitlines():
        if line.startswith("Max open files"):
            soft, hard = line.split()[3:5]
            return f"{soft}/{hard}"
    return "?"


def run_reference(scenario: Scenario, nginx: subprocess.Popen, args) -> dict:
    result = measure(NGINX_PORT, {"nginx": lambda: topology.nginx_cpu_seconds(nginx)}, scenario, args)
    result["program"] = "nginx"
    result["peak_rss_mib"] = None
    return result


def timed_get(path: str) -> float:
    started = time.perf_counter()
    connection = http.client.HTTPConnection("127.0.0.1", TALLY_PORT, timeout=10)
    connection.request("GET", path)
    answer = connection.getresponse()
    answer.read()
    connection.close()
    if answer.status != 200:
        raise BenchError(f"GET {path} answered {answer.status} with idle connections open")
    return (time.perf_counter() - started) * 1000


def raise_own_file_limit(wanted: int) -> int:
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < wanted and os.geteuid() == 0:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, wanted))
            return wanted
        except (ValueError, OSError):
            pass
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def run_idle_scenario(fixtures, work: Path, args) -> dict:
    """Opens many keep-alive connections that send nothing, then measures
    the service's resident memory per connection and a fresh request."""
    count = args.idle
    limit = raise_own_file_limit(count + 256)
    if limit < count + 64:
        raise BenchError(f"the open-file limit ({limit}) is too low for {count} idle connections")
    process, _ = start_tally(fixtures["tasks-10/wal"], work, "idle-connections")
    sockets = []
    try:
        timed_get("/getTasks")
        threads_before = status_kib(process.pid, "Threads")
        rss_before = status_kib(process.pid, "VmRSS")
        for _ in range(count):
            sockets.append(socket.create_connection(("127.0.0.1", TALLY_PORT), timeout=10))
        deadline = time.monotonic() + 60
        while status_kib(process.pid, "Threads") < threads_before + count:
            if time.monotonic() > deadline:
                raise BenchError("the service did not take up every idle connection within 60 s")
            time.sleep(0.1)
        time.sleep(1)
        rss_after = status_kib(process.pid, "VmRSS")
        latencies = sorted(timed_get("/getTasks") for _ in range(5))
        return {
            "scenario": "idle-connections",
            "connections": count,
            "open_file_limit": open_file_limit(process.pid),
            "rss_before_mib": rss_before / 1024,
            "rss_after_mib": rss_after / 1024,
            "rss_kib_per_connection": (rss_after - rss_before) / count,
            "fresh_get_ms_median": latencies[2],
            "fresh_get_ms_max": latencies[-1],
        }
    finally:
        for s in sockets:
            s.close()
        stop(process)


# One request with a body of about `--large-body-mib` MiB, each on a fresh
# service: the peak resident memory (VmHWM) it took the service to, against
# the resident memory before it (VmRSS, after a small request), and what stays
# resident after it. The last one stores such a row first and then measures
# GET /getTasks, once alone and once four at a time, with the peak reset
# (clear_refs) between the insert and the reads.
LARGE_BODY_CASES = [
    ("addTask", "/addTask", False),
    ("addTask-chunked", "/addTask", True),
    ("login", "/login", False),
]
LARGE_BODY_PIECE = 1 << 20
LARGE_BODY_PEAK_RATIO = 2.5
LARGE_BODY_KEPT_MIB = 32


def large_body_pieces(size: int):
    """A JSON object whose "name" holds `size` letters, in pieces of 1 MiB."""
    yield b'{"name":"'
    for start in range(0, size, LARGE_BODY_PIECE):
        yield b"a" * min(LARGE_BODY_PIECE, size - start)
    yield b'","points":1,"password":"x"}'


def large_body_length(size: int) -> int:
    return sum(len(piece) for piece in (b'{"name":"', b'","points":1,"password":"x"}')) + size


def send_large_body(path: str, size: int, chunked: bool) -> int:
    """POSTs the large body and reads the whole answer; its status."""
    connection = http.client.HTTPConnection("127.0.0.1", TALLY_PORT, timeout=300)
    headers = {"Content-Type": "application/json"}
    if not chunked:
        headers["Content-Length"] = str(large_body_length(size))
    connection.request("POST", path, body=large_body_pieces(size), headers=headers,
                       encode_chunked=chunked)
    answer = connection.getresponse()
    while answer.read(LARGE_BODY_PIECE):
        pass
    connection.close()
    return answer.status


def read_tasks_at_once(count: int) -> list[int]:
    """`count` GET /getTasks at the same time, each read to its end; their statuses."""
    statuses = [0] * count

    def one(i: int) -> None:
        connection = http.client.HTTPConnection("127.0.0.1", TALLY_PORT, timeout=300)
        connection.request("GET", "/getTasks")
        answer = connection.getresponse()
        while answer.read(LARGE_BODY_PIECE):
            pass
        connection.close()
        statuses[i] = answer.status

    import threading
    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statuses


def settled_rss_kib(pid: int) -> int:
    """VmRSS once it has stopped falling (the service gives memory back after
    a large request, on its own thread), or after 2 s."""
    last = status_kib(pid, "VmRSS")
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = status_kib(pid, "VmRSS")
        if now >= last:
            return now
        last = now
    return last


def reset_peak(pid: int) -> None:
    Path(f"/proc/{pid}/clear_refs").write_text("5")


def measure_large_request(pid: int, send) -> dict:
    """Runs `send` against the service and returns its figures in MiB."""
    base = settled_rss_kib(pid)
    reset_peak(pid)
    started = time.perf_counter()
    statuses = send()
    seconds = time.perf_counter() - started
    return {"statuses": statuses, "seconds": seconds, "rss_before_mib": base / 1024,
            "peak_rss_mib": status_kib(pid, "VmHWM") / 1024,
            "rss_after_mib": settled_rss_kib(pid) / 1024}


def run_large_body_scenario(fixtures, work: Path, args) -> dict:
    size = args.large_body_mib << 20
    cases = []
    for name, path, chunked in LARGE_BODY_CASES:
        process, _ = start_tally(fixtures["tasks-10/wal"], work, f"large-{name}")
        try:
            timed_get("/getTasks")  # the service as it is once it has served
            figures = measure_large_request(
                process.pid, lambda: [send_large_body(path, size, chunked)])
            cases.append({"case": f"POST {name}", **figures})
            if name == "addTask":
                for count in (1, 4):
                    figures = measure_large_request(process.pid, lambda: read_tasks_at_once(count))
                    cases.append({"case": f"GET getTasks x{count} after it", **figures})
        finally:
            stop(process)
    return {"scenario": "large-body", "body_mib": args.large_body_mib, "cases": cases}


def print_large_body(large: dict) -> None:
    print(f"\nlarge bodies ({large['body_mib']} MiB name), resident memory in MiB, "
          "a fresh service for each POST:")
    for c in large["cases"]:
        print(f"  {c['case']:<28} answered {','.join(map(str, c['statuses'])):<11} "
              f"in {c['seconds']:6.2f} s: before {c['rss_before_mib']:7.1f}, "
              f"peak {c['peak_rss_mib']:7.1f}, after {c['rss_after_mib']:7.1f}")


# --- the base build -------------------------------------------------------

def run_quietly(command: list[str], what: str, cwd: Path = ROOT) -> str:
    finished = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if finished.returncode != 0:
        output = (finished.stdout + finished.stderr).strip()
        raise BenchError(f"{what} failed ({' '.join(command)}):\n{output[-3000:]}")
    return finished.stdout.strip()


def build_base(commit: str) -> tuple[Path, str]:
    """The service as it was at `commit`, built Release from a git worktree
    in build-base/src into build-base/build: what this tree's processor time
    is compared with. Returns the binary and the commit's full hash."""
    source, build = BASE_BUILD / "src", BASE_BUILD / "build"
    wanted = run_quietly(["git", "rev-parse", "--verify", f"{commit}^{{commit}}"],
                         f"finding commit {commit}")
    if not (source / ".git").exists():
        run_quietly(["git", "worktree", "prune"], "pruning stale worktrees")
        run_quietly(["git", "worktree", "add", "--detach", str(source), wanted],
                    f"checking out {commit}")
    elif run_quietly(["git", "rev-parse", "HEAD"], "reading the base worktree", source) != wanted:
        run_quietly(["git", "checkout", "--detach", wanted], f"checking out {commit}", source)
    print(f"building the base build ({commit}) in {build.relative_to(ROOT)}", flush=True)
    run_quietly(["cmake", "-S", str(source), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release"],
                "configuring the base build")
    run_quietly(["cmake", "--build", str(build), "-j", str(os.cpu_count()), "--target", "tally"],
                "building the base build")
    return build / "tally", wanted


def alternating_builds(rounds: int) -> list[str]:
    """base, new, new, base, base, new...: each build runs as often first as
    second, so that a machine getting slower or faster favours neither."""
    order = []
    for round_number in range(rounds):
        order += ["base", "new"] if round_number % 2 == 0 else ["new", "base"]
    return order


def compare_with_base(scenario: Scenario, fixtures, work: Path, args, base_binary: Path) -> dict:
    """The scenario on the base build and on this tree's, in alternating
    turns (a fresh service each run). The ratio of processor time per
    request, new over base, is the median of the rounds' ratios, a round
    being the n-th run of each build."""
    binaries = {"base": base_binary, "new": BUILD / "tally"}
    runs = {"base": [], "new": []}
    for build in alternating_builds(args.base_rounds):
        result = run_tally_scenario(scenario, fixtures, work, args, binaries[build])[0]
        if result["errors"] or result["non_2xx"] or result["cpu_s_per_10k"] is None:
            raise BenchError(f"{scenario.name} on the {build} build: {result['errors']} errors, "
                             f"{result['non_2xx']} unintended status, {result['requests']} answers")
        runs[build].append(result)
    cpu = {build: [r["cpu_s_per_10k"] for r in results] for build, results in runs.items()}
    ratios = [new / base for new, base in zip(cpu["new"], cpu["base"])]
    return {
        "scenario": scenario.name,
        "journal": scenario.journal,
        "rounds": args.base_rounds,
        "base_cpu_s_per_10k": cpu["base"],
        "new_cpu_s_per_10k": cpu["new"],
        "base_rps": [r["rps"] for r in runs["base"]],
        "new_rps": [r["rps"] for r in runs["new"]],
        "cpu_ratio_per_round": ratios,
        "cpu_ratio": statistics.median(ratios),
    }


def compared_with_base(chosen: list[Scenario], args) -> list[Scenario]:
    """The chosen scenarios that have a target against the base build; none
    with --no-base."""
    return [] if args.no_base else [s for s in chosen if s.most_cpu_ratio_to_base]


def base_comparisons(compared: list[Scenario], base: tuple[Path, str], fixtures, work: Path,
                     args) -> dict:
    binary, commit = base
    print(f"A/B against {commit[:12]}: {', '.join(s.name for s in compared)}, "
          f"{args.base_rounds} rounds each", flush=True)
    return {"commit": commit,
            "scenarios": [compare_with_base(s, fixtures, work, args, binary) for s in compared]}


# --- report ---------------------------------------------------------------

def fmt(value, digits=1) -> str:
    if value is None:
        return "-"
    if isinstance(value, float):
        return f"{value:,.{digits}f}"
    return f"{value:,}"


def add_ratios(results: list[dict]) -> None:
    """Adds to each scenario that has a reference its ratio to it: of the
    requests per second to an nginx one's or to a commit rate, of the median
    latency to another of tally's."""
    by_name = {r["scenario"]: r for r in results}
    for scenario in SCENARIOS:
        result, reference = by_name.get(scenario.name), by_name.get(scenario.reference)
        if result and reference:
            result["reference"] = reference["scenario"]
            result["ratio_to_reference"] = result["rps"] / reference["rps"]
        latency_reference = by_name.get(scenario.latency_reference)
        if result and latency_reference:
            result["latency_reference"] = latency_reference["scenario"]
            if result["p50_ms"] is not None and latency_reference["p50_ms"]:
                result["p50_ratio_to_latency_reference"] = result["p50_ms"] / latency_reference["p50_ms"]


def print_table(results: list[dict]) -> None:
    header = ["scenario", "conns", "req/s", "p50 ms", "p99 ms", "errors", "non-2xx", "cpu s/10k",
              "peak MiB", "x ref", "p50 x"]
    rows = []
    for r in results:
        rows.append([r["scenario"], fmt(r["connections"]), fmt(r["rps"], 0), fmt(r["p50_ms"], 2),
                     fmt(r["p99_ms"], 2), fmt(r["errors"]), fmt(r["non_2xx"]),
                     fmt(r["cpu_s_per_10k"], 3), fmt(r.get("peak_rss_mib")),
                     fmt(r.get("ratio_to_reference"), 2), fmt(r.get("p50_ratio_to_latency_reference"), 2)])
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(row, widths))))
    print("\n" + "\n".join(reference_legend(results)))


def reference_legend(results: list[dict]) -> list[str]:
    """What each "x ref" figure is over: for every reference, the scenarios
    taken against it. commit-* rows are tally-commit-rate's inserts per
    second, one connection on a fresh copy of the fixture."""
    against: dict[str, list[str]] = {}
    for r in results:
        if r.get("reference"):
            against.setdefault(r["reference"], []).append(r["scenario"])
    return [f"x ref: req/s over {reference}'s for {', '.join(names)}"
            for reference, names in against.items()]


def postgres_lines(results: list[dict]) -> list[str]:
    """For each scenario on PostgreSQL, what its processor time went to, and
    the sessions the server opened over the service's life."""
    lines = []
    for r in results:
        if "postgres_sessions" not in r:
            continue
        split = ", ".join(f"{name} {fmt(seconds, 3)}"
                          for name, seconds in r["cpu_s_per_10k_by_process"].items())
        sessions, requests = r["postgres_sessions"], r["answered_since_start"]
        lines.append(f"  {r['scenario']}: {split}; {sessions:,} sessions for {requests:,} requests "
                     f"({sessions / requests:.3f} a request)")
    if lines:
        lines.insert(0, "cpu s/10k on PostgreSQL, by process (tally: the service's processes; "
                        "postgres: every process of the server, the backends of ended sessions "
                        "too; nginx: the balancer's master and workers):")
    return lines


def median_text(result: dict) -> str:
    return "no answer" if result["p50_ms"] is None else f"{result['p50_ms']:.2f} ms"


def ratio_text(result: dict) -> str:
    ratio = result.get("p50_ratio_to_latency_reference")
    return "-" if ratio is None else f"{ratio:.2f} x"


def answer_medians_line(by_name: dict[str, dict]) -> str | None:
    """The medians on one connection of the right password, a wrong one and
    an unknown name; then login-ok's (the first journal mode's that ran),
    under the load of many connections."""
    if "login-wrong" not in by_name:  # nor login-unknown then, which is compared with it
        return None
    ran = [(name, what) for name, what in (("login-idle", "right password"),
                                           ("login-wrong", "wrong password"),
                                           ("login-unknown", "unknown name"))
           if name in by_name]
    line = "login p50 on one connection: " + ", ".join(f"{what} {median_text(by_name[name])}"
                                                         for name, what in ran)
    if "login-unknown" in by_name:
        line += f"; unknown / wrong {ratio_text(by_name['login-unknown'])}"
    many = [by_name[s.name] for s in SCENARIOS if s.family == "login-ok" and s.name in by_name]
    if many:
        ok = many[0]
        line += f" (right password on {ok['connections']} connections: {median_text(ok)})"
    return line


def flood_medians_line(by_name: dict[str, dict]) -> str | None:
    during, alone = by_name.get("login-during-flood"), by_name.get("login-idle")
    flood = by_name.get(WRONG_PASSWORD_FLOOD.name)
    if not (during and alone and flood):
        return None
    return (f"login p50 of {during['client']} on one connection: alone {median_text(alone)}, "
            f"while {flood['client']} floods with wrong passwords on {flood['connections']} "
            f"connections {median_text(during)} ({during['requests']:,} answered); "
            f"{ratio_text(during)} (the flood: {flood['rps']:,.0f} req/s, p50 {median_text(flood)})")


def login_median_lines(results: list[dict]) -> list[str]:
    """The medians the login targets compare, side by side, for the login
    scenarios that ran."""
    by_name = {r["scenario"]: r for r in results}
    return [line for line in (answer_medians_line(by_name), flood_medians_line(by_name)) if line]


def latency_check(scenario: Scenario, ratio: float | None) -> tuple[str, bool, str]:
    lowest, highest = scenario.latency_bounds
    if lowest:
        text = f"{scenario.name} p50 within {lowest}-{highest} x {scenario.latency_reference} p50"
    else:
        text = f"{scenario.name} p50 <= {highest} x {scenario.latency_reference} p50"
    if ratio is None:
        return text, False, "no answers to compare"
    return text, lowest <= ratio <= highest, f"{ratio:.2f}"


def scenario_checks(scenario: Scenario, by_name: dict[str, dict]) -> list[tuple[str, bool, str]]:
    """The targets of one scenario that ran: its ratio to its reference, its
    p99 latency and its median latency against another scenario's."""
    result = by_name.get(scenario.name)
    if not result:
        return []
    checks = []
    ratio = result.get("ratio_to_reference")
    if scenario.least_ratio and scenario.reference in by_name:
        checks.append((f"{scenario.name} >= {scenario.least_ratio} x {scenario.reference}",
                       ratio is not None and ratio >= scenario.least_ratio,
                       "-" if ratio is None else f"{ratio:.2f}"))
    if scenario.most_p99_ms:
        p99 = result["p99_ms"]
        checks.append((f"{scenario.name} p99 <= {scenario.most_p99_ms:g} ms",
                       p99 is not None and p99 <= scenario.most_p99_ms,
                       "no answer" if p99 is None else f"{p99:.1f} ms"))
    if scenario.latency_reference in by_name:
        checks.append(latency_check(scenario, result.get("p50_ratio_to_latency_reference")))
    return checks


def memory_checks(tally_results: list[dict]) -> list[tuple[str, bool, str]]:
    hashing = [r for r in tally_results if r["request"] == "POST /login"]
    checks = []
    for group, limit, what in (
            ([r for r in tally_results if r not in hashing], PEAK_RSS_LIMIT_MIB, ""),
            (hashing, PEAK_RSS_LIMIT_MIB + len(os.sched_getaffinity(0)) * HASH_WORK_MIB,
             f" (logins: + {len(os.sched_getaffinity(0))} processors x {HASH_WORK_MIB} MiB)")):
        if not group:
            continue
        worst = max(group, key=lambda r: r["peak_rss_mib"] or 0)
        peak = worst["peak_rss_mib"] or 0
        checks.append((f"peak resident memory <= {limit} MiB{what}", peak <= limit,
                       f"{peak:.1f} MiB ({worst['scenario']})"))
    return checks


def inserts_kept_check(results: list[dict]) -> tuple[str, bool, str]:
    """Each insert scenario's file gained at least a row per answer; more
    when requests still in flight at the end were committed unanswered."""
    inserting = [r for r in results if "rows_added" in r]
    short = [f"{r['scenario']} ({r['rows_added']:,} rows for {r['answered_since_start']:,} answers)"
             for r in inserting if r["rows_added"] < r["answered_since_start"]]
    return ("a new row for every answered insert", not short, ", ".join(short) or
            ", ".join(f"{r['scenario']} {r['rows_added']:,}" for r in inserting) or "-")


def journal_mode_check(results: list[dict]) -> tuple[str, bool, str]:
    changed = [f"{r['scenario']} ({r['journal_mode_after']})" for r in results
               if r.get("journal") and r.get("journal_mode_after") != JOURNAL_MODES[r["journal"]]]
    return ("every file kept its journal mode", not changed, ", ".join(changed) or "yes")


def base_checks(base: dict | None) -> list[tuple[str, bool, str]]:
    if not base:
        return []
    by_name = {s.name: s for s in SCENARIOS}
    checks = []
    for comparison in base["scenarios"]:
        most = by_name[comparison["scenario"]].most_cpu_ratio_to_base
        ratio = comparison["cpu_ratio"]
        checks.append((f"{comparison['scenario']} cpu s/10k <= {most} x the base build's "
                       f"({base['commit'][:7]})", ratio <= most, f"{ratio:.2f}"))
    return checks


def idle_checks(idle: dict | None) -> list[tuple[str, bool, str]]:
    if not idle:
        return []
    if idle.get("failure"):
        return [("idle connections", False, idle["failure"])]
    per = idle["rss_kib_per_connection"]
    slowest = idle["fresh_get_ms_max"]
    return [(f"idle connection <= {IDLE_RSS_LIMIT_KIB} KiB", per <= IDLE_RSS_LIMIT_KIB,
             f"{per:.1f} KiB"),
            (f"fresh request with idle connections < {IDLE_LATENCY_LIMIT_MS} ms",
             slowest < IDLE_LATENCY_LIMIT_MS, f"{slowest:.1f} ms")]


def large_body_checks(large: dict | None) -> list[tuple[str, bool, str]]:
    """A request holds its body about twice over at most, and gives the
    memory back after it."""
    if not large:
        return []
    body = large["body_mib"]
    posts = [c for c in large["cases"] if c["case"].startswith("POST")]
    over = max(posts, key=lambda c: c["peak_rss_mib"] - c["rss_before_mib"])
    kept = max(large["cases"], key=lambda c: c["rss_after_mib"] - c["rss_before_mib"])
    peak_ratio = (over["peak_rss_mib"] - over["rss_before_mib"]) / body
    kept_mib = kept["rss_after_mib"] - kept["rss_before_mib"]
    return [(f"large body: peak - before <= {LARGE_BODY_PEAK_RATIO} x the body",
             peak_ratio <= LARGE_BODY_PEAK_RATIO, f"{peak_ratio:.2f} x ({over['case']})"),
            (f"large body: after - before <= {LARGE_BODY_KEPT_MIB} MiB",
             kept_mib <= LARGE_BODY_KEPT_MIB, f"{kept_mib:.1f} MiB ({kept['case']})"),
            ("large body: every answer 200",
             all(s == 200 for c in large["cases"] for s in c["statuses"] if "login" not in c["case"]),
             " ".join(f"{c['case']}={','.join(map(str, c['statuses']))}" for c in large["cases"]))]


def check_targets(results: list[dict], idle: dict | None,
                  base: dict | None, large: dict | None) -> list[tuple[str, bool, str]]:
    by_name = {r["scenario"]: r for r in results}
    checks = [check for scenario in SCENARIOS for check in scenario_checks(scenario, by_name)]
    checks += base_checks(base)
    checks += memory_checks([r for r in results if r["program"] == "tally"])
    clean = [r["scenario"] for r in results if r["errors"] or r["non_2xx"]]
    checks.append(("no errors, no unintended status", not clean, ", ".join(clean) or "none"))
    checks.append(journal_mode_check(results))
    if any("rows_added" in r for r in results):
        checks.append(inserts_kept_check(results))
    checks += idle_checks(idle)
    checks += large_body_checks(large)
    return checks


# --- main -----------------------------------------------------------------

def port_is_free(port: int) -> bool:
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def parse_args():
    parser = argparse.ArgumentParser(description="tally's load benchmark")
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--duration", type=int, default=10, help="seconds measured per scenario")
    parser.add_argument("--warmup", type=int, default=2, help="seconds of warm-up per scenario")
    parser.add_argument("--idle", type=int, default=10000, help="idle connections; 0 skips")
    parser.add_argument("--large-body-mib", type=int, default=200,
                        help="the name's size in the large-body requests; 0 skips them "
                             "(--only large-body runs them alone)")
    names = ", ".join(s.name for s in SCENARIOS)
    parser.add_argument("--only", default="",
                        help="comma-separated scenario names; a name without /wal, /rollback, "
                             "/postgres or /postgres-x3 picks it on every store, and one of these "
                             f"alone every scenario on that store. Of: {names}")
    parser.add_argument("--no-base", action="store_true",
                        help="neither build nor measure the base build")
    parser.add_argument("--base", default=BASE_COMMIT,
                        help="the commit built in build-base/ for the A/B runs (default %(default)s)")
    parser.add_argument("--base-rounds", type=int, default=2,
                        help="runs of each build per A/B scenario (default %(default)s)")
    args = parser.parse_args()
    if args.base_rounds < 1:
        parser.error("--base-rounds must be at least 1")
    return args


def picks(word: str, scenario: Scenario) -> bool:
    return word in (scenario.name, scenario.family, scenario.store)


def choose_scenarios(only: set[str]) -> tuple[list[Scenario], list[Scenario]]:
    """The scenarios --only names, with those their targets compare them
    with, and the nginx references they need; every one when it is empty."""
    unknown = {word for word in only if not any(picks(word, s) for s in SCENARIOS)}
    if unknown:
        raise BenchError(f"no scenario named {', '.join(sorted(unknown))}")
    named = [s for s in SCENARIOS if any(picks(word, s) for word in only)]
    wanted = {s.name for s in named} | {s.latency_reference for s in named if s.latency_reference}
    chosen = [s for s in SCENARIOS if not only or s.name in wanted]
    references = [s for s in REFERENCES if any(c.reference == s.name for c in chosen)]
    return chosen, references


def run_scenarios(chosen: list[Scenario], fixtures, work: Path, args,
                  server: PostgresServer | None, network: topology.HostNetwork | None) -> list[dict]:
    """Each chosen scenario against a fresh service; the commit rate an
    insert scenario is held against is measured just before the first one,
    so that its row stands next to theirs."""
    results = []
    measured_rates = set()
    for scenario in chosen:
        rate = COMMIT_RATES.get(scenario.reference)
        if rate and rate.name not in measured_rates:
            results.append(run_commit_rate(rate, fixtures, work))
            measured_rates.add(rate.name)
        if scenario.postgres_processes:
            results.append(run_postgres_scenario(scenario, fixtures, work, args, server, network))
        else:
            results.extend(run_tally_scenario(scenario, fixtures, work, args))
    return results


BENCH_PREFIX = "tally-bench"  # of the work directory and the hosts' namespaces


def with_hosts_to_run_on(chosen: list[Scenario], private_network: bool) -> list[Scenario]:
    """The chosen scenarios, less those with several processes when the run
    has no network namespace of its own for their hosts' bridge (not root)."""
    if private_network:
        return chosen
    dropped = [s.name for s in chosen if s.postgres_processes > 1]
    if dropped:
        print(f"skipped, since their hosts need root: {', '.join(dropped)}")
    return [s for s in chosen if s.postgres_processes <= 1]


def postgres_stores(chosen: list[Scenario], work: Path, password_hash: str):
    """The PostgreSQL server with the fixtures the chosen scenarios on it
    use, and the hosts for those with several processes: (server, network),
    None for what no chosen scenario needs."""
    on_postgres = [s for s in chosen if s.postgres_processes]
    if not on_postgres:
        return None, None
    server = PostgresServer(work)
    network = None
    try:
        server.make_fixtures({s.fixture for s in on_postgres}, password_hash)
        most = max(s.postgres_processes for s in on_postgres)
        if most > 1:
            topology.remove_stale(BENCH_PREFIX)
            network = topology.HostNetwork(BENCH_PREFIX, most)
            network.create()
        return server, network
    except BaseException:
        if network:
            network.remove()
        server.stop()
        raise


def print_base_comparison(base: dict) -> None:
    rounds = base["scenarios"][0]["rounds"]
    print(f"\nA/B, base build {base['commit'][:12]} and this tree, {rounds} runs each "
          f"({', '.join(alternating_builds(rounds))}):")
    for c in base["scenarios"]:
        print(f"  {c['scenario']}: cpu s/10k base {' '.join(f'{v:.3f}' for v in c['base_cpu_s_per_10k'])}, "
              f"new {' '.join(f'{v:.3f}' for v in c['new_cpu_s_per_10k'])}; new / base {c['cpu_ratio']:.2f} "
              f"(median of rounds); req/s median base {statistics.median(c['base_rps']):,.0f}, "
              f"new {statistics.median(c['new_rps']):,.0f}")


def print_idle(idle: dict) -> None:
    if idle.get("failure"):
        print(f"\nidle connections: {idle['failure']}")
        return
    print(f"\nidle connections: {idle['connections']:,} open, "
          f"{idle['rss_kib_per_connection']:.1f} KiB resident each "
          f"({idle['rss_before_mib']:.1f} -> {idle['rss_after_mib']:.1f} MiB); "
          f"fresh GET /getTasks {idle['fresh_get_ms_median']:.2f} ms median, "
          f"{idle['fresh_get_ms_max']:.2f} ms worst of 5; open-file limit {idle['open_file_limit']}")


def main() -> int:
    # As root, the whole run takes a network namespace of its own, so that
    # port 8080 is free whatever the host runs, and the hosts of the
    # scenarios with several processes have a bridge of their own.
    private_network = topology.enter_private_network()
    args = parse_args()
    only = {n for n in args.only.split(",") if n}
    large_body_alone = only == {"large-body"}
    for tool in ("setpriv",) if large_body_alone else ("wrk", "nginx", "setpriv"):
        if shutil.which(tool) is None and not (tool == "nginx" and Path("/usr/sbin/nginx").exists()):
            raise BenchError(f"{tool} is missing (make bench installs it)")
    for port in (TALLY_PORT, NGINX_PORT):
        if not port_is_free(port):
            raise BenchError(f"port {port} is in use")
    chosen, references = ([], []) if large_body_alone else choose_scenarios(only - {"large-body"})
    chosen = with_hosts_to_run_on(chosen, private_network)
    if any(s.postgres_processes for s in chosen):
        if shutil.which("psql") is None or not list(Path("/usr/lib/postgresql").glob("*/bin/postgres")):
            raise BenchError("PostgreSQL's server or psql is missing (make bench installs them)")
    compared = compared_with_base(chosen, args)
    # Built before anything is measured, so that no compiler runs meanwhile.
    base_build = build_base(args.base) if compared else None

    work = topology.work_directory(BENCH_PREFIX)
    nginx = server = network = None
    idle = base = large = None
    try:
        password_hash = bench_password_hash()
        fixtures = make_fixtures(work, password_hash)
        server, network = postgres_stores(chosen, work, password_hash)
        print(f"tally benchmark: {args.connections} connections, {args.threads} wrk threads, "
              f"{args.duration:g} s after {args.warmup:g} s of warm-up; {os.cpu_count()} CPUs")
        results = []
        if references:
            nginx = start_nginx(work, fixtures["tasks-10/wal"])
            for scenario in references:
                results.append(run_reference(scenario, nginx, args))
            stop(nginx)
        results += run_scenarios(chosen, fixtures, work, args, server, network)
        if compared:
            base = base_comparisons(compared, base_build, fixtures, work, args)
        if args.idle and not only:
            try:
                idle = run_idle_scenario(fixtures, work, args)
            except BenchError as error:
                idle = {"scenario": "idle-connections", "failure": str(error)}
        if args.large_body_mib and (not only or "large-body" in only):
            large = run_large_body_scenario(fixtures, work, args)
    finally:
        if nginx:
            stop(nginx)
        if network:
            network.remove()
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)

    add_ratios(results)
    if results:
        print()
        print_table(results)
    by_process = postgres_lines(results)
    if by_process:
        print("\n" + "\n".join(by_process))
    login_lines = login_median_lines(results)
    if login_lines:
        print("\n" + "\n".join(login_lines))
    if base:
        print_base_comparison(base)
    if idle:
        print_idle(idle)
    if large:
        print_large_body(large)
    checks = check_targets(results, idle, base, large)
    print("\ntargets:")
    for text, met, measured in checks:
        print(f"  {'met   ' if met else 'MISSED'}  {text}: {measured}")
    for r in results:
        if r.get("stderr"):
            print(f"\n{r['scenario']} wrote to standard error:\n{r['stderr']}")

    out_dir = ROOT / "bench" / "results"
    out_dir.mkdir(exist_ok=True)
    out = out_dir / time.strftime("%Y%m%d-%H%M%S.json")
    out.write_text(json.dumps({
        "settings": vars(args), "cpus": os.cpu_count(), "scenarios": results, "idle": idle,
        "large_body": large,
        "base_comparison": base,
        "targets": [{"target": t, "met": m, "measured": v} for t, m, v in checks],
    }, indent=2) + "\n")
    print(f"\nwritten to {out.relative_to(ROOT)}")
    return 0 if all(met for _, met, _ in checks) else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (BenchError, topology.SetupError) as error:
        print(f"bench: {error}", file=sys.stderr)
        sys.exit(2)
