#!/usr/bin/env python3
"""Three tally processes on one PostgreSQL database, each on a host of its
own, behind nginx with deploy/nginx-upstream.conf. 200 clients insert
activities (each with a name of its own) and read the catalogue through
nginx for TALLY_TOPOLOGY_SECONDS (60 by default), pacing themselves, while
one process is killed with SIGKILL a few seconds in and started again a few
seconds later. The test passes when

- every insert answered 200 is stored exactly once, no insert twice, and one
  that failed yet was stored was under way while the process was down;
- every read answered 200 is a well-formed catalogue, each activity listed
  once, that holds the client's last insert answered 200 (all processes
  share one database, so none may answer from an older state);
- every other answer, and every request that got none, was under way while
  the process was down (from the kill until it answers again);
- the two other processes answered every direct probe (a few a second, from
  the balancer's namespace, not through nginx) for the whole run.

Usage: killed_process_test.py TALLY_BINARY. It needs root for the network
namespaces, and ip, nginx and PostgreSQL's server; without them it exits 77,
ctest's skip.
"""

from __future__ import annotations

import collections
import dataclasses
import http.client
import json
import os
import random
import resource
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True
import topology  # noqa: E402  (beside this file)

PREFIX = "tally-topology"
SECONDS = float(os.environ.get("TALLY_TOPOLOGY_SECONDS", "60"))
PROCESSES = 3
KILLED = 1  # the index of the process that is killed
CLIENTS = 200
# Reads cost as much as the catalogue is long, and it grows by every
# insert: a twentieth of the requests insert, which keeps the catalogue
# within a few thousand rows in a minute.
INSERT_SHARE = 0.05
PAUSE_SECONDS = (0.25, 0.95)  # what a client sleeps between two requests
PROBE_SECONDS = 0.25
REQUEST_TIMEOUT = 10
BALANCER_PORT = 8080  # the listen port of deploy/nginx-upstream.conf
POSTGRES_SETTINGS = ("max_connections=400",)
TASK_FIELDS = {"tid", "name", "points"}


@dataclasses.dataclass
class Outcome:
    """One request and what came of it."""
    kind: str  # "read", "insert" or "probe"
    started: float
    ended: float
    status: int  # 0 when no answer came
    fault: str = ""  # what is wrong with an answer of 200, or why none came
    name: str = ""  # the insert's activity, or the probed host

    def overlaps(self, window: tuple[float, float]) -> bool:
        return self.started <= window[1] and self.ended >= window[0]


class Link:
    """A keep-alive HTTP connection to one address, opened again after a
    failure."""

    def __init__(self, address: str, port: int):
        self.address, self.port = address, port
        self.connection: http.client.HTTPConnection | None = None

    def send(self, method: str, path: str, body: str | None = None) -> tuple[int, bytes, str]:
        """The answer's status and body; status 0 and the error when none came."""
        if self.connection is None:
            self.connection = http.client.HTTPConnection(self.address, self.port,
                                                         timeout=REQUEST_TIMEOUT)
        try:
            headers = {"Content-Type": "application/json"} if body is not None else {}
            self.connection.request(method, path, body=body, headers=headers)
            answer = self.connection.getresponse()
            return answer.status, answer.read(), ""
        except (OSError, http.client.HTTPException) as error:
            self.connection.close()
            self.connection = None
            return 0, b"", f"{type(error).__name__}: {error}"


def catalogue_fault(body: bytes, last_insert: str) -> str:
    """What is wrong with a catalogue answered 200, or an empty text."""
    try:
        document = json.loads(body)
    except ValueError:
        return "not JSON"
    if not isinstance(document, dict) or set(document) != {"tasks"}:
        return "not an object with tasks alone"
    tasks = document["tasks"]
    if tasks is None:
        tasks = []  # the empty catalogue
    elif not isinstance(tasks, list):
        return "tasks is not a list"
    names, tids = set(), set()
    for task in tasks:
        if not (isinstance(task, dict) and set(task) == TASK_FIELDS
                and type(task["tid"]) is int and type(task["name"]) is str
                and type(task["points"]) is int):
            return f"malformed activity {task!r}"
        names.add(task["name"])
        tids.add(task["tid"])
    if len(tids) != len(tasks):
        return "an activity listed twice"
    if last_insert and last_insert not in names:
        return f"lacks {last_insert}, whose insert was answered 200 before"
    return ""


def echo_fault(body: bytes, sent: dict) -> str:
    try:
        echoed = json.loads(body)
    except ValueError:
        return "insert answer not JSON"
    if not isinstance(echoed, dict) or any(echoed.get(k) != v for k, v in sent.items()):
        return f"insert answered {body[:200]!r} for {sent}"
    return ""


class Client(threading.Thread):
    """Inserts and reads through the balancer until the deadline."""

    def __init__(self, number: int, deadline: float):
        super().__init__(daemon=True)
        self.number, self.deadline = number, deadline
        self.random = random.Random(number)
        self.link = Link("127.0.0.1", BALANCER_PORT)
        self.outcomes: list[Outcome] = []
        self.last_insert = ""  # the name of its last insert answered 200

    def run(self) -> None:
        time.sleep(self.random.uniform(0, PAUSE_SECONDS[1]))  # not all at once
        inserts = 0
        while time.monotonic() < self.deadline:
            if self.random.random() < INSERT_SHARE:
                inserts += 1
                self.insert(f"c{self.number}-{inserts}")
            else:
                self.read()
            time.sleep(self.random.uniform(*PAUSE_SECONDS))

    def insert(self, name: str) -> None:
        sent = {"name": name, "points": self.random.randint(1, 20)}
        started = time.monotonic()
        status, body, error = self.link.send("POST", "/addTask", json.dumps(sent))
        outcome = Outcome("insert", started, time.monotonic(), status, error, name)
        if status == 200:
            outcome.fault = echo_fault(body, sent)
            self.last_insert = name
        self.outcomes.append(outcome)

    def read(self) -> None:
        started = time.monotonic()
        status, body, error = self.link.send("GET", "/getTasks")
        outcome = Outcome("read", started, time.monotonic(), status, error)
        if status == 200:
            outcome.fault = catalogue_fault(body, self.last_insert)
        self.outcomes.append(outcome)


class Prober(threading.Thread):
    """Asks one process directly for the history, a few times a second,
    until told to stop."""

    def __init__(self, address: str, done: threading.Event):
        super().__init__(daemon=True)
        self.address, self.done = address, done
        self.link = Link(address, topology.TALLY_PORT)
        self.outcomes: list[Outcome] = []

    def run(self) -> None:
        while not self.done.is_set():
            started = time.monotonic()
            status, _, error = self.link.send("GET", "/getHistory")
            self.outcomes.append(Outcome("probe", started, time.monotonic(), status, error,
                                         self.address))
            self.done.wait(PROBE_SECONDS)


def wait_until_answering(address: str, seconds: float = 10) -> float:
    """The time at which the process at `address` first answers a direct
    request for the history with 200: taken once that answer has come, so
    never before the process answers again."""
    link = Link(address, topology.TALLY_PORT)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if link.send("GET", "/getHistory")[0] == 200:
            return time.monotonic()
        time.sleep(0.05)
    raise topology.SetupError(f"tally on {address} did not answer within {seconds:g} s of its restart")


def stored_names(conninfo: str) -> collections.Counter:
    rows = topology.psql(conninfo, "SELECT name, count(*) FROM activities GROUP BY name")
    return collections.Counter({name: int(count) for name, count in
                                (line.split("\t") for line in rows.splitlines() if line)})


def faults_of(outcomes: list[Outcome], stored: collections.Counter,
              down: tuple[float, float], start: float) -> list[str]:
    """Every outcome the test does not allow, as a line of text."""
    faults = []
    unclaimed = collections.Counter(stored)  # the rows no insert has been matched with yet

    def at(o: Outcome) -> str:
        return f"+{o.started - start:.2f}-{o.ended - start:.2f} s"

    for o in outcomes:
        answer = f"status {o.status}" if o.status else o.fault
        if o.kind == "probe":
            if o.status != 200:
                faults.append(f"probe of {o.name} at {at(o)}: {answer}")
            continue
        if o.status == 200 and o.fault:
            faults.append(f"{o.kind} at {at(o)}: {o.fault}")
        elif o.status != 200 and not o.overlaps(down):
            faults.append(f"{o.kind} {o.name} at {at(o)}, while every process was up: {answer}")
        if o.kind == "insert":
            count = unclaimed.pop(o.name, 0)
            if o.status == 200 and count != 1:
                faults.append(f"insert {o.name} at {at(o)} answered 200 and stored {count} times")
            elif count > 1:
                faults.append(f"insert {o.name} at {at(o)} ({answer}) stored {count} times")
    for name, count in unclaimed.items():
        faults.append(f"{count} row(s) named {name!r}, which no client inserted")
    return faults


def summary(outcomes: list[Outcome], stored: collections.Counter, down: tuple[float, float],
            start: float) -> list[str]:
    through = [o for o in outcomes if o.kind != "probe"]
    inserts = [o for o in through if o.kind == "insert"]
    failed = [o for o in through if o.status != 200]
    kinds = collections.Counter(f"{o.kind} {o.status or 'no answer'}" for o in failed)
    failed_inserts = [o for o in inserts if o.status != 200]
    probes = [o for o in outcomes if o.kind == "probe"]
    return [
        f"process {KILLED + 1} down from +{down[0] - start:.1f} s until it answered again "
        f"at +{down[1] - start:.1f} s",
        f"requests through nginx: {len(through):,} ({len(through) - len(inserts):,} reads, "
        f"{len(inserts):,} inserts); not answered 200: {len(failed)}"
        + (f" ({', '.join(f'{k} x {n}' for k, n in sorted(kinds.items()))})" if failed else ""),
        f"inserts checked against PostgreSQL: {len(inserts):,}; failed {len(failed_inserts)}, "
        f"of which stored anyway {sum(1 for o in failed_inserts if stored[o.name])}",
        f"direct probes of the other processes: {len(probes):,}, answered 200: {sum(1 for o in probes if o.status == 200):,}",
    ]


def run_load(tallies: list[topology.TallyProcess]) -> tuple[list[Outcome], tuple[float, float], float]:
    """The clients and the probes, with one process killed and started again
    meanwhile. Returns every outcome, the time the process was down, and the
    start."""
    kill_after = down_for = min(5.0, SECONDS / 4)
    start = time.monotonic()
    clients = [Client(n, start + SECONDS) for n in range(CLIENTS)]
    done = threading.Event()
    probers = [Prober(t.host.address, done) for i, t in enumerate(tallies) if i != KILLED]
    for thread in probers + clients:
        thread.start()
    time.sleep(kill_after)
    victim = tallies[KILLED]
    # The process is down from the moment the signal goes out: a request
    # may fail between the signal and the reaping of the process.
    killed_at = time.monotonic()
    victim.kill()
    time.sleep(down_for)
    victim.start()
    answering_at = wait_until_answering(victim.host.address)
    for client in clients:
        client.join()
    done.set()
    for prober in probers:
        prober.join()
    outcomes = [o for thread in clients + probers for o in thread.outcomes]
    return outcomes, (killed_at, answering_at), start


def missing_requirement() -> str:
    return topology.missing_requirement_of(("ip", "unshare", "setpriv", "psql"), nginx=True,
                                           postgres=True)


class Deployment:
    """The PostgreSQL server with tally's tables, the processes on their
    hosts, and nginx in front of them, all within `work`."""

    def __init__(self, binary: str, work: Path):
        self.binary, self.work = binary, work
        self.network = topology.HostNetwork(PREFIX, PROCESSES)
        self.postgres = work / "postgres"
        self.conninfo = ""
        self.tallies: list[topology.TallyProcess] = []
        self.nginx = None
        self.nginx_cpu_seconds = 0.0

    def start(self) -> None:
        self.conninfo = topology.create_database(
            topology.start_postgres(self.postgres, *POSTGRES_SETTINGS), "tally")
        self.network.create()
        self.tallies = [topology.TallyProcess(self.network, host, self.binary, self.work, self.conninfo)
                        for host in self.network.hosts]
        for tally in self.tallies:
            tally.start()
        prefix = self.work / "nginx"
        upstream = topology.upstream_config([host.address for host in self.network.hosts])
        self.nginx = topology.start_nginx(prefix, topology.nginx_config(prefix, upstream, "1"),
                                          BALANCER_PORT)

    def stop_serving(self) -> None:
        """Stops the processes and nginx, noting their processor time."""
        for tally in self.tallies:
            tally.stop()
        if self.nginx and self.nginx.poll() is None:
            self.nginx_cpu_seconds = topology.nginx_cpu_seconds(self.nginx)
            topology.stop(self.nginx)

    def remove(self) -> None:
        self.stop_serving()
        self.network.remove()
        topology.stop_postgres(self.postgres)

    def processor_seconds(self) -> str:
        """The whole run's processor time, by whom: this process's is the
        clients' and probes'; the tools are initdb, psql and ip."""
        mine = resource.getrusage(resource.RUSAGE_SELF)
        waited = resource.getrusage(resource.RUSAGE_CHILDREN)
        clients = mine.ru_utime + mine.ru_stime
        tally = sum(t.cpu_seconds for t in self.tallies)
        tools = waited.ru_utime + waited.ru_stime - tally - self.nginx_cpu_seconds
        server = topology.postgres_cpu_seconds(self.postgres)
        return (f"processor time: clients {clients:.1f} s, tally {tally:.1f} s, "
                f"nginx {self.nginx_cpu_seconds:.1f} s, PostgreSQL {server:.1f} s, "
                f"tools {tools:.1f} s; "
                f"{clients + tally + self.nginx_cpu_seconds + server + tools:.1f} s in all")


def run(deployment: Deployment) -> int:
    deployment.start()
    outcomes, down, start = run_load(deployment.tallies)
    deployment.stop_serving()
    stored = stored_names(deployment.conninfo)
    print(f"topology: {PROCESSES} tally processes behind nginx, {CLIENTS} clients, {SECONDS:g} s")
    print("\n".join(summary(outcomes, stored, down, start)))
    print(deployment.processor_seconds())
    faults = faults_of(outcomes, stored, down, start)
    if not faults:
        print("passed")
        return 0
    print(f"\n{len(faults)} faults:")
    print("\n".join(faults[:40]))
    for tally in deployment.tallies:
        print(f"\nstandard error of tally on {tally.host.address}:\n{tally.stderr_tail()}")
    return 1


def run_deployment(binary: str, work: Path) -> int:
    deployment = Deployment(binary, work)
    try:
        return run(deployment)
    finally:
        deployment.remove()


if __name__ == "__main__":
    sys.exit(topology.run_test(PREFIX, missing_requirement, run_deployment))
