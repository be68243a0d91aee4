"""The service's processes: a fresh copy of a fixture for each run, the
service started in it, and what /proc tells of a process."""

import itertools
import os
import resource
import shutil
import subprocess
from pathlib import Path

from shared import BUILD, TALLY_PORT, BenchError, topology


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


def open_file_limits(pid: int) -> tuple[str, str]:
    """The soft and hard open-file limits of a process, as /proc shows them."""
    for line in Path(f"/proc/{pid}/limits").read_text().splitlines():
        if line.startswith("Max open files"):
            soft, hard = line.split()[3:5]
            return soft, hard
    raise BenchError(f"no open-file limit for process {pid}")


def open_file_limit(pid: int) -> str:
    return "/".join(open_file_limits(pid))


def soft_open_file_limit(pid: int) -> int:
    """The most files the process may hold open now (never unlimited on
    Linux, whose fs.nr_open bounds it)."""
    return int(open_file_limits(pid)[0])
