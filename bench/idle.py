"""Many keep-alive connections that send nothing: the service's resident
memory per connection, and the latency of a fresh request meanwhile."""

import http.client
import os
import resource
import socket
import time
from pathlib import Path

from processes import open_file_limit, start_tally, status_kib, stop
from shared import TALLY_PORT, BenchError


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
