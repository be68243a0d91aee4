"""A scenario against fresh tally processes, on a copy of its fixture's
SQLite file or on a fresh database of the PostgreSQL server: the figures of
the run, with what the processes and the store show after it."""

from __future__ import annotations

import functools
import os
import re
import resource
import subprocess
import time
from pathlib import Path

from fixtures import journal_mode_of, row_count
from measurement import Meters, measure, measure_alongside
from peers import PostgresServer
from processes import (cpu_seconds, fresh_copy, open_file_limit, soft_open_file_limit, spawn_tally,
                       start_tally, status_kib, stop, wait_for_port)
from scenarios import Scenario
from shared import BUILD, TALLY_PORT, BenchError, topology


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

    def __init__(self, processes: int, balanced: bool, directory: Path, conninfo: str,
                 network: topology.HostNetwork | None):
        environment = {"TALLY_DATABASE_URL": conninfo}
        self.processes: list[subprocess.Popen] = []
        self.nginx = None
        try:
            if not balanced:
                self.processes.append(spawn_tally(directory, environment=environment))
                wait_for_port(TALLY_PORT, self.processes[0], "tally")
                return
            hosts = network.hosts[:processes]
            for n, host in enumerate(hosts, 1):
                process = spawn_tally(directory, environment=environment, stderr_name=f"stderr-{n}",
                                      launch=functools.partial(network.popen, host))
                self.processes.append(process)
                topology.wait_for_port(host.address, TALLY_PORT, process, f"tally on {host.address}")
            self.nginx_prefix = directory / "nginx"
            upstream = topology.upstream_config([host.address for host in hosts])
            self.nginx = topology.start_nginx(
                self.nginx_prefix, topology.nginx_config(self.nginx_prefix, upstream), TALLY_PORT)
        except BaseException:
            self.stop()
            raise

    def meters(self) -> Meters:
        meters = {"tally": lambda: cpu_seconds([process.pid for process in self.processes])}
        if self.nginx:
            meters["nginx"] = lambda: topology.nginx_cpu_seconds(self.nginx)
        return meters

    def connection_room(self) -> dict[str, int]:
        """The limits on the connections a run may hold: the open files of
        wrk (this process's, which it inherits), of every tally process and
        of every nginx worker (the lowest of each), and nginx's
        worker_connections."""
        room = {"wrk open files": resource.getrlimit(resource.RLIMIT_NOFILE)[0],
                "tally open files": min(soft_open_file_limit(p.pid) for p in self.processes)}
        if self.nginx:
            room["nginx worker open files"] = min(soft_open_file_limit(pid)
                                                  for pid in self.nginx_workers())
            config = (self.nginx_prefix / "nginx.conf").read_text()
            room["nginx worker_connections"] = int(re.search(r"worker_connections (\d+);", config)[1])
        return room

    def nginx_workers(self) -> list[int]:
        """nginx's workers, which it starts just after it listens."""
        deadline = time.monotonic() + 10
        while not (workers := topology.children(self.nginx.pid)):
            if time.monotonic() > deadline:
                raise BenchError("nginx started no worker within 10 s")
            time.sleep(0.05)
        return workers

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
    service = PostgresService(scenario.postgres_processes, scenario.balanced, directory, conninfo,
                              network)
    try:
        room = service.connection_room() if scenario.burst else None
        result = measure(TALLY_PORT, {**service.meters(), "postgres": server.cpu_seconds},
                         scenario, args)
        pids = [process.pid for process in service.processes]
        result["peak_rss_mib"] = max(status_kib(pid, "VmHWM") for pid in pids) / 1024
        result["open_file_limit"] = open_file_limit(pids[0])
        if room:
            result["connection_room"] = room
    finally:
        service.stop()
    result["postgres_sessions"] = server.sessions(database)
    result["postgres_max_connections"] = server.max_connections
    # The processes inherit the bench's environment: a pool bound set there
    # is the one they ran with.
    result["database_pool"] = os.environ.get("TALLY_DATABASE_POOL")
    if scenario.inserts_into:
        result["rows_added"] = (server.row_count(database, scenario.inserts_into)
                                - server.row_count(server.template(scenario.fixture),
                                                   scenario.inserts_into))
    add_stderr(result, directory)
    return result
