"""Several tally processes on one PostgreSQL server behind nginx: the pieces
that the topology test (killed_process_test.py beside this file), the burst
test (burst_test.py) and the benchmark (bench/run.py) share.

- A private PostgreSQL server in a directory (scripts/postgres-server.sh),
  reached through its Unix socket, so from any network namespace.
- Test hosts: each a named network namespace with one address on a Linux
  bridge. The bridge lives in the caller's own network namespace, which
  must be a private one (enter_private_network): then no interface is added
  to the machine's network, nothing is routed off it, and the bridge and the
  veth ends vanish with the caller's namespace however the caller ends.
- nginx balancing over the hosts with deploy/nginx-upstream.conf, the file
  users copy, with the hosts' addresses in place of its example ones.
- nginx itself, with everything of its own in a directory: the HTTPS test
  (https_proxy_test.py) runs it with deploy/nginx.conf in front of one
  tally.
- build/tally on a test host, on the PostgreSQL server alone.
"""

from __future__ import annotations

import dataclasses
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parents[2]
POSTGRES_SCRIPT = ROOT / "scripts" / "postgres-server.sh"
RUNTIME_DIR_SCRIPT = ROOT / "scripts" / "runtime-dir.sh"
POSTGRES_SCHEMA = ROOT / "database" / "postgres" / "schema.sql"
UPSTREAM_CONFIG = ROOT / "deploy" / "nginx-upstream.conf"
TALLY_PORT = 8080
NOBODY = 65534
PRIVATE_NETWORK_MARK = "TALLY_PRIVATE_NETNS"
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests

# The hosts' network: a private range, used only between the namespaces of
# one run. The balancer (the caller's namespace) is .1, host n is .10+n.
SUBNET = "10.213.0"
BALANCER_ADDRESS = f"{SUBNET}.1"
BRIDGE = "tallybr0"


class SetupError(Exception):
    """A piece of the topology that would not start or answer."""


# --- processes ------------------------------------------------------------

def wait_for_port(address: str, port: int, process: subprocess.Popen, what: str,
                  seconds: float = 10) -> None:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SetupError(f"{what} exited with status {process.returncode}")
        try:
            socket.create_connection((address, port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SetupError(f"{what} did not listen on {address}:{port}")


def stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def process_cpu_seconds(pid: int, with_reaped_children: bool = False) -> float:
    """The processor time of a process and all its threads (utime + stime),
    with that of its children it has waited for when asked; 0 once it has
    gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return 0.0
    ticks = int(fields[11]) + int(fields[12])
    if with_reaped_children:
        ticks += int(fields[13]) + int(fields[14])  # cutime, cstime
    return ticks / os.sysconf("SC_CLK_TCK")


def children(pid: int) -> list[int]:
    try:
        return [int(p) for p in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]
    except FileNotFoundError:
        return []


def run_test(prefix: str, missing_requirement: Callable[[], str],
             run: Callable[[str, Path], int]) -> int:
    """The frame of a test program called as `program TALLY_BINARY`: SKIP
    when missing_requirement() names something; else, in a private network
    namespace, with what a dead run of `prefix` left removed, run(binary,
    work) in a work directory that is removed afterwards. run() stops what
    it started; a SetupError or a failed tool is reported and fails the run."""
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} TALLY_BINARY", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    reason = missing_requirement()
    if reason:
        print(f"skipped: {reason}")
        return SKIP
    enter_private_network()
    # A SIGTERM ends the run through the clean-up below, as Ctrl-C does.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    remove_stale(prefix)
    work = work_directory(prefix)
    try:
        return run(binary, work)
    except SetupError as error:
        print(f"failed: {error}")
        return 1
    except subprocess.CalledProcessError as error:
        print(f"failed: {error}\n{error.stderr}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


def missing_requirement_of(tools: tuple[str, ...], nginx: bool = False,
                           postgres: bool = False) -> str:
    """What a test on test hosts lacks of root, `tools`, and nginx and
    PostgreSQL's server when it needs them; an empty text when nothing."""
    if os.geteuid() != 0:
        return "needs root, for the network namespaces"
    for tool in tools:
        if shutil.which(tool) is None:
            return f"{tool} is missing"
    if nginx and shutil.which("nginx") is None and not Path("/usr/sbin/nginx").exists():
        return "nginx is missing"
    if postgres and not glob.glob("/usr/lib/postgresql/*/bin/postgres"):
        return "PostgreSQL's server is missing"
    return ""


# --- network --------------------------------------------------------------

def enter_private_network() -> bool:
    """As root, runs this program again (same interpreter, same arguments)
    in a network namespace of its own with loopback up. Returns True in that
    namespace, False when there is none to be had (not root, or no
    unshare), and the program goes on where it is."""
    if os.environ.get(PRIVATE_NETWORK_MARK):
        return True
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    os.environ[PRIVATE_NETWORK_MARK] = "1"
    script = "ip link set lo up 2>/dev/null || ifconfig lo up; exec \"$0\" \"$@\""
    os.execvp("unshare", ["unshare", "--net", "--", "sh", "-c", script, sys.executable, *sys.argv])
    return True  # not reached


def ip(*arguments: str) -> str:
    return subprocess.run(["ip", *arguments], check=True, capture_output=True, text=True).stdout


@dataclasses.dataclass(frozen=True)
class Host:
    namespace: str
    address: str


class HostNetwork:
    """`count` hosts, each a named network namespace with loopback and one
    address on a bridge in the caller's namespace, which holds the
    balancer's address. The hosts have no route beyond the bridge. Their
    names carry `prefix` and this process's id, so that runs never share
    one; remove_stale() clears those of a run that died."""

    def __init__(self, prefix: str, count: int):
        tag = f"{prefix}-{os.getpid()}"
        self.hosts = [Host(f"{tag}-h{n}", f"{SUBNET}.{10 + n}") for n in range(1, count + 1)]

    def create(self) -> None:
        if not os.environ.get(PRIVATE_NETWORK_MARK):
            raise SetupError("test hosts need a private network namespace for their bridge")
        ip("link", "add", BRIDGE, "type", "bridge")
        ip("address", "add", f"{BALANCER_ADDRESS}/24", "dev", BRIDGE)
        ip("link", "set", BRIDGE, "up")
        for n, host in enumerate(self.hosts, 1):
            ip("netns", "add", host.namespace)
            ip("-n", host.namespace, "link", "set", "lo", "up")
            # Both ends are made here; eth0 moves into the host at once.
            ip("link", "add", f"veth{n}", "type", "veth", "peer", "name", "eth0",
               "netns", host.namespace)
            ip("link", "set", f"veth{n}", "master", BRIDGE, "up")
            ip("-n", host.namespace, "address", "add", f"{host.address}/24", "dev", "eth0")
            ip("-n", host.namespace, "link", "set", "eth0", "up")

    def popen(self, host: Host, command: list[str], **options) -> subprocess.Popen:
        """Starts `command` in the host's namespace (ip netns exec replaces
        itself with it, so the process is the command's)."""
        return subprocess.Popen(["ip", "netns", "exec", host.namespace, *command], **options)

    def remove(self) -> None:
        """Ends what still runs on the hosts and deletes their namespaces
        (their veth pairs go with them), then the bridge."""
        for host in self.hosts:
            remove_namespace(host.namespace)
        subprocess.run(["ip", "link", "delete", BRIDGE], capture_output=True)


def remove_namespace(name: str) -> None:
    listed = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True)
    for pid in listed.stdout.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except ProcessLookupError:
            pass
    subprocess.run(["ip", "netns", "delete", name], capture_output=True)


def remove_stale(prefix: str) -> None:
    """Clears what a run of `prefix` whose process is gone left behind (one
    killed with SIGKILL, which no clean-up survives): its hosts' namespaces
    and what runs in them, and its working directory with the nginx and the
    PostgreSQL server in it."""
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    for line in listed.splitlines():
        name = line.split()[0] if line.split() else ""
        owner = re.fullmatch(rf"{re.escape(prefix)}-(\d+)-h\d+", name)
        if owner and not alive(int(owner[1])):
            remove_namespace(name)
    for directory in temporary_directory().glob(f"{prefix}-*"):
        owner = re.match(rf"{re.escape(prefix)}-(\d+)-", directory.name)
        if owner and not alive(int(owner[1])):
            stop_nginx_of(directory / "nginx")
            stop_postgres(directory / "postgres")
            shutil.rmtree(directory, ignore_errors=True)


def temporary_directory() -> Path:
    """The temporary directory that the unprivileged servers can enter:
    $TMPDIR unless it is closed to them (scripts/runtime-dir.sh base)."""
    found = subprocess.run(["bash", str(RUNTIME_DIR_SCRIPT), "base"], check=True,
                           capture_output=True, text=True)
    return Path(found.stdout.strip())


def work_directory(prefix: str) -> Path:
    """A temporary directory named for this process, as remove_stale()
    expects, that the unprivileged servers may enter."""
    directory = Path(tempfile.mkdtemp(prefix=f"{prefix}-{os.getpid()}-", dir=temporary_directory()))
    directory.chmod(0o755)
    return directory


# --- PostgreSQL -----------------------------------------------------------

def start_postgres(directory: Path, *settings: str) -> str:
    """Starts the private server in `directory` and returns the conninfo of
    its "postgres" database."""
    started = subprocess.run(["bash", str(POSTGRES_SCRIPT), "start", str(directory), *settings],
                             capture_output=True, text=True)
    if started.returncode != 0:
        raise SetupError(f"PostgreSQL did not start: {started.stderr.strip()}")
    return started.stdout.strip()


def stop_postgres(directory: Path) -> None:
    if (directory / "data").exists():
        subprocess.run(["bash", str(POSTGRES_SCRIPT), "stop", str(directory)], capture_output=True)


def with_database(conninfo: str, database: str) -> str:
    return re.sub(r"dbname=\S+", f"dbname={database}", conninfo)


def psql(conninfo: str, sql: str = "", file: Path | None = None) -> str:
    """Runs SQL (or a file of it) and returns the rows, unaligned, one a
    line, columns separated by tabs."""
    command = ["psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-d", conninfo]
    command += ["-f", str(file)] if file else ["-c", sql]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise SetupError(f"psql failed: {done.stderr.strip()}")
    return done.stdout


def create_database(conninfo: str, database: str, template: str = "") -> str:
    """A new database (from `template` when given, else with tally's schema);
    returns its conninfo."""
    if template:
        psql(conninfo, f'CREATE DATABASE "{database}" TEMPLATE "{template}"')
        return with_database(conninfo, database)
    psql(conninfo, f'CREATE DATABASE "{database}"')
    created = with_database(conninfo, database)
    psql(created, file=POSTGRES_SCHEMA)
    return created


def postgres_cpu_seconds(directory: Path) -> float:
    """The processor time of the whole server: the postmaster with the
    backends it has reaped (cutime, cstime: connections that closed, which
    a pool that opens them on demand leaves many of), and every process it
    runs now."""
    try:
        postmaster = int((directory / "data" / "postmaster.pid").read_text().split()[0])
    except (FileNotFoundError, IndexError, ValueError):
        return 0.0
    return (process_cpu_seconds(postmaster, with_reaped_children=True)
            + sum(process_cpu_seconds(pid) for pid in children(postmaster)))


# --- nginx ----------------------------------------------------------------

def upstream_config(addresses: list[str]) -> str:
    """deploy/nginx-upstream.conf with one server line per address (port
    8080), written as the file's first one, in place of its example lines."""
    text = UPSTREAM_CONFIG.read_text()
    servers = list(re.finditer(r"^([ \t]*server[ \t]+)\S+:8080(.*\n)", text, re.MULTILINE))
    if not servers:
        raise SetupError(f"{UPSTREAM_CONFIG} has no server line for port 8080")
    first = servers[0]
    ours = "".join(f"{first[1]}{address}:{TALLY_PORT}{first[2]}" for address in addresses)
    return text[:first.start()] + ours + text[servers[-1].end():]


def nginx_config(prefix: Path, http_block: str, workers: str = "auto") -> str:
    """A whole nginx.conf around `http_block` that keeps every file of
    nginx's own in `prefix`."""
    return f"""\
worker_processes {workers};
pid {prefix}/nginx.pid;
events {{ worker_connections 16384; }}
http {{
  access_log /dev/null;
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
{http_block}
}}
"""


def nginx_command(prefix: Path, *arguments: str) -> list[str]:
    """The nginx command line for the nginx.conf in `prefix`, with its
    error log there too; as root, it runs as nobody, like any unprivileged
    user (start it, test its configuration and signal it alike)."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    command = [nginx, "-p", str(prefix), "-c", str(prefix / "nginx.conf"),
               "-e", str(prefix / "error.log"), *arguments]
    if os.geteuid() == 0:
        command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"] + command
    return command


def launch_nginx(prefix: Path, config: str) -> subprocess.Popen:
    """nginx in the foreground with `config`, everything of its own in
    `prefix` (owned by nobody when root runs it)."""
    prefix.mkdir(exist_ok=True)
    (prefix / "nginx.conf").write_text(config)
    if os.geteuid() == 0:
        os.chown(prefix, NOBODY, NOBODY)
    return subprocess.Popen(nginx_command(prefix, "-g", "daemon off;"), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def start_nginx(prefix: Path, config: str, port: int) -> subprocess.Popen:
    """launch_nginx(), returning once nginx listens on `port` of 127.0.0.1."""
    process = launch_nginx(prefix, config)
    wait_for_port("127.0.0.1", port, process, "nginx")
    return process


def stop_nginx_of(prefix: Path) -> None:
    """Stops the nginx whose files are in `prefix`, by the pid it wrote."""
    try:
        pid = int((prefix / "nginx.pid").read_text())
        if "nginx" in Path(f"/proc/{pid}/cmdline").read_text(errors="replace"):
            os.kill(pid, signal.SIGTERM)
    except (FileNotFoundError, ProcessLookupError, ValueError):
        pass


def nginx_cpu_seconds(process: subprocess.Popen) -> float:
    return process_cpu_seconds(process.pid) + sum(process_cpu_seconds(p) for p in children(process.pid))


# --- tally ----------------------------------------------------------------

class TallyProcess:
    """build/tally on one host, in a working directory of its own with the
    front end and no SQLite file, so that it has only PostgreSQL to use."""

    def __init__(self, network: HostNetwork, host: Host, binary: str,
                 work: Path, conninfo: str):
        self.network, self.host, self.binary = network, host, binary
        self.directory = work / host.namespace
        shutil.copytree(ROOT / "frontend", self.directory / "frontend")
        self.environment = {**os.environ, "TALLY_MODE": "release", "TALLY_DATABASE_URL": conninfo}
        self.process = None
        self.cpu_seconds = 0.0  # of the processes that have ended

    def start(self) -> None:
        with open(self.directory / "stdout", "ab") as out, open(self.directory / "stderr", "ab") as err:
            self.process = self.network.popen(self.host, [self.binary], cwd=self.directory,
                                              env=self.environment, stdin=subprocess.DEVNULL,
                                              stdout=out, stderr=err)
        wait_for_port(self.host.address, TALLY_PORT, self.process, f"tally on {self.host.address}")

    def kill(self) -> None:
        self.end(lambda process: (process.kill(), process.wait()))

    def stop(self) -> None:
        self.end(stop)

    def end(self, how) -> None:
        if self.process and self.process.poll() is None:
            self.cpu_seconds += process_cpu_seconds(self.process.pid)
            how(self.process)

    def stderr_tail(self) -> str:
        lines = (self.directory / "stderr").read_text(errors="replace").splitlines()
        return "\n".join(lines[-10:])
