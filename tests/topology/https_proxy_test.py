#!/usr/bin/env python3
"""One tally behind nginx on the same machine, nginx terminating TLS with
deploy/nginx.conf, installed as the README's "HTTPS in front" says: a
self-signed certificate made with openssl, the site copied to
sites-available and linked from sites-enabled, the configuration tested and
a running nginx reloaded. The site is the shipped file with only its
certificate paths replaced and its /tally/ variant switched on; the
nginx.conf around it keeps nginx's own files (pid, error log, temporary
files) in the test's directory. The test passes when

- tally's access log names the client's address as nginx saw it, under /
  and under /tally/, and an X-Forwarded-For sent by a client on loopback is
  not taken for that client's address;
- the trailing-slash redirects through nginx keep the /tally/ prefix, and
  plain HTTP is sent to HTTPS with its path and query;
- a POST of an activity whose name is longer than 1 MiB, sent with
  "Expect: 100-continue", is answered as tally answers it directly;
- a body still on its way stays with nginx: tally's connections receive
  nothing of the request until all of it has come;
- several requests on one client connection reach tally over one upstream
  connection at most (TCP connections opened in the namespace, counted by
  the kernel, while only nginx connects to tally);
- one client address with as many requests in progress as the site's
  limit_conn allows is refused the next with 429, while another address is
  served, and is served again once it lets go of them;
- a burst of sign-ins from one address, at / and at /tally/, reaches tally
  up to the site's limit_req burst and is then refused with 429;
- the page, a JSON answer and error answers (tally's and nginx's own) carry
  the security headers once each, and the page runs under its
  Content-Security-Policy in Debian's chromium without a violation (that
  one check is skipped where chromium is missing);
- deploy/nginx-upstream.conf installed beside the site passes nginx -t.

Usage: https_proxy_test.py TALLY_BINARY. It needs root for its network
namespace (private ports 80, 443 and 8080), and ip, nginx, openssl and
sqlite3; without them it exits 77, ctest's skip.
"""

from __future__ import annotations

import dataclasses
import http.client
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
import topology  # noqa: E402  (beside this file)

PREFIX = "tally-https"
SITE = topology.ROOT / "deploy" / "nginx.conf"
SCHEMA = topology.ROOT / "database" / "schema.sql"
# The client's address: on the loopback interface of the namespace, so
# reachable without a network device, yet outside 127.0.0.0/8, so that
# tally takes it for a remote client's.
CLIENT_ADDRESS = "10.214.0.2"
# Clients of the limits, each with a count of its own at nginx.
CROWDING_CLIENT = "10.214.0.3"
SIGN_IN_CLIENT = "10.214.0.4"
# A client on this machine, whose own X-Forwarded-For tally would believe
# if nginx passed it on.
LOOPBACK_CLIENT = "127.0.0.2"
FORGED_ADDRESS = "203.0.113.9"
LARGE_NAME_LENGTH = 1_200_000  # past 1 MiB, and within the site's client_max_body_size
KEEP_ALIVE_REQUESTS = 5
TIMEOUT = 10
# How long a condition at nginx may take to hold: well within the site's
# client_body_timeout (10 s), which would end the requests held open.
SETTLE_SECONDS = 5
# Sign-ins sent past the burst; the rate lets one more through every few
# seconds, so this many cannot all pass however slowly they are sent.
SIGN_INS_PAST_BURST = 5
OVERSIZED_BODY = 3 * 1024 * 1024  # past the site's client_max_body_size
SECURITY_HEADERS = ("X-Content-Type-Options", "Content-Security-Policy", "Referrer-Policy")
CHROMIUM = "/usr/bin/chromium"


class Fault(Exception):
    """A check that failed, with what was seen."""


class Skipped(Exception):
    """A check that cannot run here, and why."""


# --- the machine: certificate, tally, nginx --------------------------------

def open_private_network() -> None:
    """The clients' addresses on loopback, and ports below 1024 open to
    nobody (nginx runs as nobody here; the setting is the namespace's own)."""
    for address in (CLIENT_ADDRESS, CROWDING_CLIENT, SIGN_IN_CLIENT):
        topology.ip("address", "add", f"{address}/32", "dev", "lo")
    Path("/proc/sys/net/ipv4/ip_unprivileged_port_start").write_text("0")


def make_certificate(directory: Path) -> tuple[Path, Path]:
    """A self-signed certificate for localhost and 127.0.0.1, made as the
    README makes one; returns the certificate's and the key's paths."""
    directory.mkdir()
    certificate, key = directory / "tally.crt", directory / "tally.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(certificate)],
                   check=True, capture_output=True)
    for path in (directory, certificate, key):
        os.chown(path, topology.NOBODY, topology.NOBODY)
    return certificate, key


def site_config(certificate: Path, key: Path) -> str:
    """deploy/nginx.conf with the test's certificate and its /tally/ location
    uncommented."""
    text = SITE.read_text()
    for directive, path in (("ssl_certificate", certificate), ("ssl_certificate_key", key)):
        text, count = re.subn(rf"^([ \t]*{directive}[ \t]+)\S+;", rf"\g<1>{path};", text,
                              flags=re.MULTILINE)
        if count != 1:
            raise topology.SetupError(f"{SITE} has {count} {directive} lines in use, not one")
    block = re.search(r"^[ \t]*#location /tally/ \{\n(?:[ \t]*#.*\n)*?[ \t]*#\}\n", text, re.MULTILINE)
    if not block:
        raise topology.SetupError(f"{SITE} has no commented location /tally/ block")
    uncommented = re.sub(r"^([ \t]*)#", r"\1", block[0], flags=re.MULTILINE)
    return text[:block.start()] + uncommented + text[block.end():]


def start_tally(binary: str, directory: Path) -> subprocess.Popen:
    """tally in `directory`, with a database made from the schema and the
    front end; its access log goes to `directory`/stdout."""
    (directory / "database").mkdir(parents=True)
    subprocess.run(["sqlite3", str(directory / "database" / "data.db")], input=SCHEMA.read_text(),
                   text=True, check=True)
    shutil.copytree(topology.ROOT / "frontend", directory / "frontend")
    with open(directory / "stdout", "wb") as out, open(directory / "stderr", "wb") as err:
        process = subprocess.Popen([binary], cwd=directory, env={**os.environ, "TALLY_MODE": "release"},
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    topology.wait_for_port("127.0.0.1", topology.TALLY_PORT, process, "tally")
    return process


def run_nginx(prefix: Path, *arguments: str) -> None:
    done = subprocess.run(topology.nginx_command(prefix, *arguments), capture_output=True, text=True)
    if done.returncode != 0:
        raise topology.SetupError(f"nginx {' '.join(arguments)}: {done.stderr.strip()}")


def debian_layout(prefix: Path) -> str:
    """sites-available and sites-enabled in `prefix`; returns the
    nginx.conf that includes the enabled sites."""
    (prefix / "sites-available").mkdir(parents=True)
    (prefix / "sites-enabled").mkdir()
    return topology.nginx_config(prefix, f"include {prefix}/sites-enabled/*;", workers="1")


def install_site(prefix: Path, name: str, text: str) -> None:
    (prefix / "sites-available" / name).write_text(text)
    (prefix / "sites-enabled" / name).symlink_to(prefix / "sites-available" / name)


def start_nginx_with_site(prefix: Path, site: str) -> subprocess.Popen:
    """nginx started with Debian's layout and no site yet; then the site
    installed, the configuration tested and nginx reloaded."""
    process = topology.launch_nginx(prefix, debian_layout(prefix))
    deadline = time.monotonic() + TIMEOUT
    while not (prefix / "nginx.pid").exists():  # written once its signals are set up
        if process.poll() is not None:
            raise topology.SetupError(f"nginx exited: {process.stderr.read().decode().strip()}")
        if time.monotonic() > deadline:
            raise topology.SetupError("nginx wrote no pid file")
        time.sleep(0.02)
    install_site(prefix, "tally", site)
    run_nginx(prefix, "-t")
    run_nginx(prefix, "-s", "reload")
    topology.wait_for_port("127.0.0.1", 443, process, "nginx")
    return process


# --- observing tally -------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Entry:
    """One access-log line."""
    status: int
    address: str
    method: str
    path: str


ACCESS_LINE = re.compile(r'^\[TALLY\] .*? \| +(\d+) \| +\S+ \| +(\S*) \| (\S+) +"(.*)"$')


class AccessLog:
    """tally's standard output, read as access-log lines."""

    def __init__(self, path: Path):
        self.path = path

    def entries(self) -> list[Entry]:
        lines = self.path.read_text(errors="replace").splitlines()
        return [Entry(int(m[1]), m[2], m[3], m[4]) for m in map(ACCESS_LINE.match, lines) if m]

    def since(self, mark: int, count: int) -> list[Entry]:
        """The entries after the first `mark`, once there are `count` of them
        (tally writes a line after its answer), or those there are after a
        few seconds."""
        deadline = time.monotonic() + 3
        while len(self.entries()) < mark + count and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.entries()[mark:]


def tcp_connections_opened() -> int:
    """Connections that processes of this network namespace have opened
    since it was made (the kernel's ActiveOpens counter)."""
    header, values = [line.split() for line in Path("/proc/net/snmp").read_text().splitlines()
                      if line.startswith("Tcp:")]
    return int(values[header.index("ActiveOpens")])


def bytes_tally_received() -> dict[str, int]:
    """What each TCP connection to tally has received so far, by its peer's
    address and port."""
    listing = subprocess.run(["ss", "-tinH", "state", "established",
                              f"( sport = :{topology.TALLY_PORT} )"],
                             capture_output=True, text=True, check=True).stdout
    received: dict[str, int] = {}
    peer = ""
    for line in listing.splitlines():
        if not line[:1].isspace():  # a connection; its details follow, indented
            peer = line.split()[3]
            received[peer] = 0
        elif found := re.search(r"\bbytes_received:(\d+)", line):
            received[peer] = int(found[1])
    return received


# --- the client ------------------------------------------------------------

class Client:
    """Requests to nginx over HTTPS (trusting the test's certificate alone)
    and plain HTTP, and to tally directly."""

    def __init__(self, certificate: Path):
        self.tls = ssl.create_default_context(cafile=str(certificate))

    def https(self, source: str = CLIENT_ADDRESS) -> http.client.HTTPSConnection:
        return http.client.HTTPSConnection("127.0.0.1", 443, timeout=TIMEOUT, context=self.tls,
                                           source_address=(source, 0))

    def http(self, port: int) -> http.client.HTTPConnection:
        return http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT,
                                          source_address=(CLIENT_ADDRESS, 0))


def get(connection: http.client.HTTPConnection, path: str,
        headers: dict[str, str] | None = None) -> http.client.HTTPResponse:
    connection.request("GET", path, headers=headers or {})
    answer = connection.getresponse()
    answer.read()
    return answer


def send_post_head(connection: http.client.HTTPConnection, path: str, length: int,
                   headers: dict[str, str]) -> None:
    connection.putrequest("POST", path)
    for field, value in {"Content-Type": "application/json", "Content-Length": str(length),
                         **headers}.items():
        connection.putheader(field, value)
    connection.endheaders()


def post_after_continue(connection: http.client.HTTPConnection, path: str,
                        body: bytes) -> tuple[int, bytes]:
    """POSTs `body` with "Expect: 100-continue", sending it only once the
    interim "100 Continue" has come; the final answer's status and body."""
    send_post_head(connection, path, len(body), {"Expect": "100-continue"})
    interim = b""
    while not interim.endswith(b"\r\n\r\n"):
        byte = connection.sock.recv(1)
        if not byte:
            raise Fault(f"connection closed before 100 Continue, after {interim!r}")
        interim += byte
    if not interim.startswith(b"HTTP/1.1 100 "):
        raise Fault(f"answered {interim.splitlines()[0]!r} before the body was sent")
    connection.send(body)
    answer = connection.getresponse()
    return answer.status, answer.read()


# --- the checks ------------------------------------------------------------

def check_client_address(client: Client, log: AccessLog) -> None:
    """tally logs the address nginx saw, under either location; a loopback
    client's own X-Forwarded-For is replaced, not appended to."""
    cases = [  # (client's address, path, its own headers, address tally must log)
        (CLIENT_ADDRESS, "/getTasks", {}, CLIENT_ADDRESS),
        (CLIENT_ADDRESS, "/tally/getTasks", {}, CLIENT_ADDRESS),
        (LOOPBACK_CLIENT, "/getTasks", {"X-Forwarded-For": FORGED_ADDRESS}, LOOPBACK_CLIENT),
    ]
    for source, path, headers, expected in cases:
        mark = len(log.entries())
        get(client.https(source), path, headers)
        logged = log.since(mark, 1)
        if [(e.address, e.path) for e in logged] != [(expected, "/getTasks")]:
            raise Fault(f"GET {path} from {source} with {headers} logged as {logged}, "
                        f"not as one GET /getTasks from {expected}")


def check_redirects(client: Client) -> None:
    """tally's trailing-slash redirects keep the /tally/ prefix (and get none
    at the root); plain HTTP is sent to HTTPS."""
    cases = [  # (connection, path, Location)
        (client.https(), "/frontend", "/frontend/"),
        (client.https(), "/tally/frontend", "/tally/frontend/"),
        (client.https(), "/tally/getTasks/", "/tally/getTasks"),
        (client.http(80), "/getTasks?x=1", "https://127.0.0.1/getTasks?x=1"),
    ]
    for connection, path, location in cases:
        answer = get(connection, path)
        if (answer.status, answer.getheader("Location")) != (301, location):
            raise Fault(f"GET {path} on port {connection.port} answered {answer.status} with "
                        f"Location {answer.getheader('Location')}, not 301 to {location}")


def check_large_post(client: Client) -> None:
    """nginx lets a task past 1 MiB through after its own 100 Continue, and
    it is answered as tally answers it directly."""
    name = "large-" + "x" * LARGE_NAME_LENGTH
    body = json.dumps({"name": name, "points": 3}).encode()
    direct = post_after_continue(client.http(topology.TALLY_PORT), "/addTask", body)
    proxied = post_after_continue(client.https(), "/addTask", body)
    if direct[0] != 200 or json.loads(direct[1]).get("name") != name:
        raise Fault(f"tally itself answered {direct[0]} {direct[1][:200]!r} to a {len(body)}-byte task")
    if proxied != direct:
        raise Fault(f"through nginx, a {len(body)}-byte task was answered {proxied[0]} "
                    f"{proxied[1][:200]!r}, directly {direct[0]} {direct[1][:200]!r}")


def check_body_buffered(client: Client) -> None:
    """Nothing of a request reaches tally while its body is still coming."""
    name = "buffered-" + "x" * 65536
    body = json.dumps({"name": name, "points": 1}).encode()
    connection = client.https()
    connection.connect()
    before = bytes_tally_received()
    send_post_head(connection, "/addTask", len(body), {})
    connection.send(body[:len(body) // 2])
    time.sleep(0.3)  # ample for nginx to pass on what it has, if it did
    grown = {peer: count - before.get(peer, 0) for peer, count in bytes_tally_received().items()
             if count > before.get(peer, 0)}
    connection.send(body[len(body) // 2:])
    answer = connection.getresponse()
    answer.read()
    if grown:
        raise Fault(f"tally's connections received bytes {grown} of a request "
                    "whose body had not all come")
    if answer.status != 200:
        raise Fault(f"the task sent in two halves was answered {answer.status}")


def check_keep_alive(client: Client, log: AccessLog) -> None:
    """Requests on one client connection share one connection to tally."""
    connection = client.https()
    connection.connect()
    opened_before = tcp_connections_opened()
    mark = len(log.entries())
    statuses = [get(connection, "/getTasks").status for _ in range(KEEP_ALIVE_REQUESTS)]
    opened = tcp_connections_opened() - opened_before
    logged = log.since(mark, KEEP_ALIVE_REQUESTS)
    if statuses != [200] * KEEP_ALIVE_REQUESTS or len(logged) != KEEP_ALIVE_REQUESTS:
        raise Fault(f"{KEEP_ALIVE_REQUESTS} GETs on one connection answered {statuses}, "
                    f"logged by tally as {logged}")
    if opened > 1:
        raise Fault(f"{KEEP_ALIVE_REQUESTS} requests on one client connection took {opened} "
                    "connections from nginx to tally")


def site_setting(pattern: str) -> int:
    """The number that the site's one line matching `pattern` (a regular
    expression with one group) sets."""
    found = re.findall(pattern, SITE.read_text(), re.MULTILINE)
    if len(found) != 1:
        raise Fault(f"{SITE} has {len(found)} lines in use matching {pattern!r}, not one")
    return int(found[0])


def hold_request(client: Client, source: str) -> http.client.HTTPSConnection:
    """A connection from `source` with a request in progress at nginx: its
    head sent, its body not all."""
    connection = client.https(source)
    send_post_head(connection, "/addTask", 1000, {})
    connection.send(b"{")
    return connection


def wait_until_read_by_nginx(source: str, count: int) -> None:
    """Waits until `count` connections from `source` to port 443 are open
    and nginx has read all that came on them (its one worker handles what
    it reads at once, so their requests are then in progress)."""
    deadline = time.monotonic() + SETTLE_SECONDS
    while True:
        listing = subprocess.run(["ss", "-tnH", "state", "established",
                                  f"( sport = :443 and dst {source} )"],
                                 capture_output=True, text=True, check=True).stdout
        unread = [int(line.split()[0]) for line in listing.splitlines()]
        if len(unread) == count and not any(unread):
            return
        if time.monotonic() > deadline:
            raise Fault(f"nginx's connections from {source} hold {unread} unread bytes "
                        f"after {SETTLE_SECONDS} s, not {count} connections read to the end")
        time.sleep(0.01)


def status_for(client: Client, source: str) -> int:
    """The status of GET /getTasks from `source`, on a connection of its own."""
    connection = client.https(source)
    try:
        return get(connection, "/getTasks").status
    finally:
        connection.close()


def check_connection_limit(client: Client) -> None:
    """One address is allowed the site's limit_conn requests in progress and
    refused the next with 429, while another address is served; once it
    lets go of them it is served again."""
    limit = site_setting(r"^[ \t]*limit_conn[ \t]+tally_connections[ \t]+(\d+);")
    held = [hold_request(client, CROWDING_CLIENT) for _ in range(limit - 1)]
    try:
        wait_until_read_by_nginx(CROWDING_CLIENT, limit - 1)
        if (status := status_for(client, CROWDING_CLIENT)) != 200:
            raise Fault(f"with {limit - 1} requests of its own in progress, a client's next was "
                        f"answered {status}, yet the site allows {limit}")
        held.append(hold_request(client, CROWDING_CLIENT))
        wait_until_read_by_nginx(CROWDING_CLIENT, limit)
        if (status := status_for(client, CROWDING_CLIENT)) != 429:
            raise Fault(f"with {limit} requests of its own in progress, a client's next was "
                        f"answered {status}, not refused with 429")
        if (status := status_for(client, CLIENT_ADDRESS)) != 200:
            raise Fault(f"while {CROWDING_CLIENT} was at its limit, {CLIENT_ADDRESS} was "
                        f"answered {status}")
    finally:
        for connection in held:
            connection.close()
    deadline = time.monotonic() + SETTLE_SECONDS
    while (status := status_for(client, CROWDING_CLIENT)) != 200:
        if time.monotonic() > deadline:
            raise Fault(f"{SETTLE_SECONDS} s after letting go of its requests, a client was "
                        f"still answered {status}")
        time.sleep(0.01)


def sign_in(connection: http.client.HTTPConnection, path: str) -> http.client.HTTPResponse:
    body = json.dumps({"name": "nobody-of-ours", "password": "a guess"})
    connection.request("POST", path, body=body, headers={"Content-Type": "application/json"})
    answer = connection.getresponse()
    answer.read()
    return answer


def check_sign_in_rate(client: Client, log: AccessLog) -> None:
    """A burst of sign-ins from one address, at / and at /tally/ alike,
    reaches tally up to the site's burst and is then refused with 429 (with
    the security headers); tally sees only those let through."""
    burst = site_setting(r"^[ \t]*limit_req[ \t]+zone=tally_logins[ \t]+burst=(\d+)\b")
    tallys_own = sign_in(client.http(topology.TALLY_PORT), "/login").status
    connection = client.https(SIGN_IN_CLIENT)
    mark = len(log.entries())
    answers = [sign_in(connection, ("/login", "/tally/login")[n % 2])
               for n in range(burst + 1 + SIGN_INS_PAST_BURST)]
    statuses = [answer.status for answer in answers]
    let_through = statuses.count(tallys_own)
    if statuses[:burst + 1] != [tallys_own] * (burst + 1):
        raise Fault(f"the first {burst + 1} sign-ins of a burst were answered {statuses[:burst + 1]}, "
                    f"not {tallys_own} as tally answers them")
    if 429 not in statuses or set(statuses) != {tallys_own, 429}:
        raise Fault(f"{len(statuses)} sign-ins in a burst of {burst} were answered {statuses}, "
                    f"not {tallys_own} and then 429")
    if fault := missing_security_headers(answers[statuses.index(429)]):
        raise Fault(f"nginx's 429 to a sign-in {fault}")
    logged = [e for e in log.since(mark, let_through) if (e.method, e.path) == ("POST", "/login")]
    if len(logged) != let_through or {e.address for e in logged} != {SIGN_IN_CLIENT}:
        raise Fault(f"nginx let {let_through} sign-ins through, and tally logged {logged}")


def missing_security_headers(answer: http.client.HTTPResponse) -> str:
    """What is wrong with an answer's security headers ("" when nothing):
    each must come once, nosniff as it is, and a policy that allows no
    inline code and no framing."""
    for header in SECURITY_HEADERS:
        if len(values := answer.msg.get_all(header) or []) != 1:
            return f"carries {header} {len(values)} times: {values}"
    policy = answer.getheader("Content-Security-Policy")
    if answer.getheader("X-Content-Type-Options") != "nosniff":
        return f"has X-Content-Type-Options {answer.getheader('X-Content-Type-Options')!r}"
    if "frame-ancestors 'none'" not in policy or "'unsafe-" in policy:
        return f"has the Content-Security-Policy {policy!r}"
    return ""


def oversized_post(connection: http.client.HTTPConnection) -> http.client.HTTPResponse:
    """A POST announcing a body past the site's limit, which nginx refuses
    before it is sent."""
    send_post_head(connection, "/addTask", OVERSIZED_BODY, {"Expect": "100-continue"})
    answer = connection.getresponse()
    answer.read()
    return answer


def check_security_headers(client: Client) -> None:
    """The page, the API and error answers all carry the security headers
    once, a file error of tally's (which sets nosniff itself) included."""
    cases = [  # (what, its request, the status it gets)
        ("the page", lambda c: get(c, "/"), 200),
        ("a JSON answer", lambda c: get(c, "/getTasks"), 200),
        ("tally's answer to no route", lambda c: get(c, "/no-such-route"), 404),
        ("tally's refusal of a range, with its own nosniff",
         lambda c: get(c, "/frontend/app.js", {"Range": "bytes=x"}), 416),
        ("nginx's refusal of a large body", oversized_post, 413),
    ]
    for what, ask, status in cases:
        answer = ask(client.https())
        if answer.status != status:
            raise Fault(f"{what} was answered {answer.status}, not {status}")
        if fault := missing_security_headers(answer):
            raise Fault(f"{what} {fault}")


def check_page_under_policy(work: Path) -> None:
    """Debian's chromium loads the page through nginx: its script runs (it
    hides the no-script note and shows the sign-in form) and the console
    reports no Content-Security-Policy violation."""
    if not Path(CHROMIUM).exists():
        raise Skipped(f"no {CHROMIUM}")
    profile = work / "chromium"
    profile.mkdir()
    done = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                           "--ignore-certificate-errors", "--enable-logging=stderr", "--v=0",
                           f"--user-data-dir={profile}", "--virtual-time-budget=3000",
                           "--dump-dom", "https://127.0.0.1/"],
                          capture_output=True, text=True, timeout=90,
                          env={**os.environ, "HOME": str(profile)})
    violations = [line for line in done.stderr.splitlines() if "Content Security Policy" in line]
    if violations:
        raise Fault("chromium reported:\n" + "\n".join(violations))
    note_hidden = re.search(r'<p\b[^>]*\bid="noscript-note"[^>]*\bhidden\b', done.stdout)
    form_hidden = re.search(r'<section\b[^>]*\bid="sign-in-view"[^>]*\bhidden\b', done.stdout)
    if done.returncode != 0 or not note_hidden or form_hidden:
        raise Fault(f"the page's script did not run in chromium (status {done.returncode}); "
                    f"its page:\n{done.stdout[:2000]}\nits log:\n{done.stderr[-2000:]}")


def check_installed_together(work: Path, site: str) -> None:
    """deploy/nginx-upstream.conf beside the site, both in sites-enabled:
    nginx -t accepts them."""
    prefix = work / "nginx-both"
    config = debian_layout(prefix)
    (prefix / "nginx.conf").write_text(config)
    install_site(prefix, "tally", site)
    install_site(prefix, "tally-pool", topology.UPSTREAM_CONFIG.read_text())
    os.chown(prefix, topology.NOBODY, topology.NOBODY)
    done = subprocess.run(topology.nginx_command(prefix, "-t"), capture_output=True, text=True)
    if done.returncode != 0:
        raise Fault(f"nginx -t with both files installed: {done.stderr.strip()}")


# --- the run ---------------------------------------------------------------

def missing_requirement() -> str:
    if os.geteuid() != 0:
        return "needs root, for the network namespace"
    for tool in ("ip", "ss", "unshare", "setpriv", "openssl", "sqlite3"):
        if shutil.which(tool) is None:
            return f"{tool} is missing"
    if shutil.which("nginx") is None and not Path("/usr/sbin/nginx").exists():
        return "nginx is missing"
    return ""


def run(binary: str, work: Path) -> int:
    processes: list[subprocess.Popen] = []
    try:
        return run_checks(binary, work, processes)
    finally:
        for process in reversed(processes):
            topology.stop(process)
        topology.stop_nginx_of(work / "nginx")  # one that failed to take the site


def run_checks(binary: str, work: Path, processes: list[subprocess.Popen]) -> int:
    """Starts tally and nginx (adding them to `processes`), then runs every check."""
    open_private_network()
    certificate, key = make_certificate(work / "tls")
    site = site_config(certificate, key)
    processes.append(start_tally(binary, work / "tally"))
    processes.append(start_nginx_with_site(work / "nginx", site))
    client, log = Client(certificate), AccessLog(work / "tally" / "stdout")
    checks = [
        ("the client's address in the access log", lambda: check_client_address(client, log)),
        ("trailing-slash and HTTPS redirects", lambda: check_redirects(client)),
        ("a POST past 1 MiB after 100 Continue", lambda: check_large_post(client)),
        ("a body buffered by nginx until it has all come", lambda: check_body_buffered(client)),
        ("keep-alive to tally", lambda: check_keep_alive(client, log)),
        ("requests in progress per client address", lambda: check_connection_limit(client)),
        ("the rate of sign-ins per client address", lambda: check_sign_in_rate(client, log)),
        ("security headers on every answer", lambda: check_security_headers(client)),
        ("the page under its Content-Security-Policy", lambda: check_page_under_policy(work)),
        ("both nginx files installed together", lambda: check_installed_together(work, site)),
    ]
    failed = 0
    for title, check in checks:
        try:
            check()
            print(f"ok: {title}")
        except Skipped as reason:
            print(f"skipped: {title}: {reason}")
        except (Fault, OSError, http.client.HTTPException, subprocess.SubprocessError) as error:
            print(f"FAILED: {title}: {type(error).__name__}: {error}")
            failed += 1
    if failed:
        print(f"\nnginx's error log:\n{(work / 'nginx' / 'error.log').read_text(errors='replace')}")
        print(f"tally's standard error:\n{(work / 'tally' / 'stderr').read_text(errors='replace')}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(topology.run_test(PREFIX, missing_requirement, run))
