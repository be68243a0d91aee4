#!/usr/bin/env python3
"""A burst of clients on PostgreSQL: three tally processes with the default
pool of sessions, each on a host of its own, on one server that takes at
most 100 connections (max_connections = 100). 300 clients, each a keep-alive
connection held open by wrk, a hundred to each process, ask for the
catalogue as fast as they are answered for TALLY_BURST_SECONDS (10 by
default). Three times the pool's bound stays well under the server's limit,
so the requests beyond it wait for a session rather than ask the server for
more. The test passes when every request is answered 200: no other status,
no connection error, no answer later than REQUEST_TIMEOUT, and every process
still running at the end.

Usage: burst_test.py TALLY_BINARY. It needs root for the network namespaces,
and ip, wrk and PostgreSQL's server; without them it exits 77, ctest's skip.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
import topology  # noqa: E402  (beside this file)

PREFIX = "tally-burst"
SECONDS = float(os.environ.get("TALLY_BURST_SECONDS", "10"))
PROCESSES = 3
CLIENTS = 300
POSTGRES_SETTINGS = ("max_connections=100",)
# A request waits 5000 ms at the most for a session; one that takes twice
# that has lost its answer.
REQUEST_TIMEOUT = "10s"
WRK_THREADS = 2  # per process: the clients' side is not what is measured
COUNTER = Path(__file__).resolve().with_name("burst.lua")
CATALOGUE = "INSERT INTO activities (name, points) VALUES ('Run', 5), ('Swim', 3), ('Cycle', 4)"
SESSIONS_QUERY = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'tally'"
SAMPLE_SECONDS = 0.2


def start_clients(address: str, connections: int) -> subprocess.Popen:
    command = ["wrk", f"-t{WRK_THREADS}", f"-c{connections}", f"-d{SECONDS:g}s",
               "--timeout", REQUEST_TIMEOUT, "-s", str(COUNTER),
               f"http://{address}:{topology.TALLY_PORT}/getTasks"]
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def figures_of(clients: subprocess.Popen, address: str) -> dict:
    """What burst.lua printed when the wrk run `clients` ended."""
    out, err = clients.communicate()
    lines = out.strip().splitlines()
    if clients.returncode != 0 or not lines:
        raise topology.SetupError(f"wrk on {address} failed: {err.strip()}")
    return json.loads(lines[-1])


def most_sessions(conninfo: str, running: list[subprocess.Popen]) -> int:
    """The most sessions of the service on the server at once, sampled
    until every run in `running` has ended. A sample that finds no free
    connection for itself is left out."""
    most = 0
    while any(process.poll() is None for process in running):
        try:
            most = max(most, int(topology.psql(conninfo, SESSIONS_QUERY)))
        except topology.SetupError:
            pass
        time.sleep(SAMPLE_SECONDS)
    return most


def faults_of(address: str, figures: dict, tally: topology.TallyProcess) -> list[str]:
    faults = []
    if figures["requests"] == 0:
        faults.append(f"tally on {address}: no request answered")
    for key in ("not_200", "connect_errors", "read_errors", "write_errors", "timeouts"):
        if figures[key]:
            faults.append(f"tally on {address}: {key.replace('_', ' ')}: {figures[key]}")
    if tally.process.poll() is not None:
        faults.append(f"tally on {address} ended with status {tally.process.returncode}")
    return faults


def burst(tallies: list[topology.TallyProcess], conninfo: str) -> int:
    per_process = CLIENTS // len(tallies)
    running = [start_clients(t.host.address, per_process) for t in tallies]
    sessions = most_sessions(conninfo, running)
    figures = [figures_of(clients, t.host.address) for clients, t in zip(running, tallies)]
    requests = sum(f["requests"] for f in figures)
    print(f"burst: {CLIENTS} clients for {SECONDS:g} s on {len(tallies)} tally processes, "
          f"server max_connections 100")
    print(f"requests: {requests:,} ({requests / SECONDS:,.0f}/s); the service's sessions at "
          f"most {sessions}; p99 per process "
          + ", ".join(f"{f['p99_us'] / 1000:.1f} ms" for f in figures)
          + "; slowest " + f"{max(f['max_us'] for f in figures) / 1000:.1f} ms")
    faults = [fault for f, t in zip(figures, tallies) for fault in faults_of(t.host.address, f, t)]
    if not faults:
        print("passed")
        return 0
    print("\n".join(faults))
    for tally in tallies:
        print(f"\nstandard error of tally on {tally.host.address}:\n{tally.stderr_tail()}")
    return 1


def missing_requirement() -> str:
    return topology.missing_requirement_of(("ip", "unshare", "psql", "wrk"), postgres=True)


def run(binary: str, work: Path) -> int:
    postgres = work / "postgres"
    network = topology.HostNetwork(PREFIX, PROCESSES)
    tallies: list[topology.TallyProcess] = []
    try:
        conninfo = topology.create_database(
            topology.start_postgres(postgres, *POSTGRES_SETTINGS), "tally")
        topology.psql(conninfo, CATALOGUE)
        network.create()
        tallies = [topology.TallyProcess(network, host, binary, work, conninfo)
                   for host in network.hosts]
        for tally in tallies:
            tally.start()
        return burst(tallies, conninfo)
    finally:
        for tally in tallies:
            tally.stop()
        network.remove()
        topology.stop_postgres(postgres)


if __name__ == "__main__":
    sys.exit(topology.run_test(PREFIX, missing_requirement, run))
