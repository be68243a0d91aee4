"""What tally is measured beside, on the same machine at the same time: an
nginx that serves the same script and a fixed 404, a single writer's commit
rate on the fixture's file (tally-commit-rate), and the PostgreSQL server of
the scenarios on that store, with the hosts of those on several processes."""

from __future__ import annotations

import json
import resource
import subprocess
import time
from pathlib import Path

from fixtures import FIXTURE_ACTIVITIES, fixture_activities, fixture_history, journal_mode_of
from measurement import measure, per_10k
from processes import fresh_copy
from scenarios import COMMIT_RATE_SECONDS, JOURNAL_MODES, CommitRate, Scenario
from shared import BENCH_PREFIX, BUILD, NGINX_PORT, BenchError, topology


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


def run_reference(scenario: Scenario, nginx: subprocess.Popen, args) -> dict:
    result = measure(NGINX_PORT, {"nginx": lambda: topology.nginx_cpu_seconds(nginx)}, scenario, args)
    result["program"] = "nginx"
    result["peak_rss_mib"] = None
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


def sql_text(value: str) -> str:
    return "'" + value.replace("'", "''") + "'"


class PostgresServer:
    """The benchmark's own PostgreSQL server (scripts/postgres-server.sh in
    the work directory), with a template database per fixture holding the
    rows of the fixture's SQLite file, and a fresh copy of it for each run.
    It runs with the server's own settings (max_connections 100 among
    them): the figures are those of a server as shipped."""

    def __init__(self, work: Path):
        self.directory = work / "postgres"
        self.conninfo = topology.start_postgres(self.directory)
        self.max_connections = int(topology.psql(self.conninfo, "SHOW max_connections"))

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


def with_hosts_to_run_on(chosen: list[Scenario], private_network: bool) -> list[Scenario]:
    """The chosen scenarios, less those behind nginx when the run has no
    network namespace of its own for their hosts' bridge (not root)."""
    if private_network:
        return chosen
    dropped = [s.name for s in chosen if s.balanced]
    if dropped:
        print(f"skipped, since their hosts need root: {', '.join(dropped)}")
    return [s for s in chosen if not s.balanced]


def postgres_stores(chosen: list[Scenario], work: Path, password_hash: str):
    """The PostgreSQL server with the fixtures the chosen scenarios on it
    use, and the hosts for those behind nginx: (server, network),
    None for what no chosen scenario needs."""
    on_postgres = [s for s in chosen if s.postgres_processes]
    if not on_postgres:
        return None, None
    server = PostgresServer(work)
    network = None
    try:
        server.make_fixtures({s.fixture for s in on_postgres}, password_hash)
        most = max((s.postgres_processes for s in on_postgres if s.balanced), default=0)
        if most:
            topology.remove_stale(BENCH_PREFIX)
            network = topology.HostNetwork(BENCH_PREFIX, most)
            network.create()
        return server, network
    except BaseException:
        if network:
            network.remove()
        server.stop()
        raise
