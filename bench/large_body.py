"""Requests with a body of hundreds of MiB: how much memory the service
takes to read one, and how much it keeps after it."""

import http.client
import threading
import time
from pathlib import Path

from idle import timed_get
from processes import start_tally, status_kib, stop
from shared import TALLY_PORT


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
