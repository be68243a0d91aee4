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
<name>/postgres on one process, <name>/postgres-x1 and -x3 on one and three
processes, each on a host of its own (a network namespace on a bridge,
tests/topology/topology.py), behind nginx with deploy/nginx-upstream.conf on
port 8080. Their processor time counts the service's processes, every
process of the server (the backends of sessions that ended too) and, for
-x1 and -x3, nginx's; the
table prints it by process, with the sessions the server opened per request.
The server runs with its default settings (max_connections 100). On one
process getTasks-10 and addTask are held against the WAL file's figures of
the same run, and three processes against one. getTasks-10-burst/postgres
and -x3 put 300 clients on GET /getTasks of a fresh service without
warm-up: no request may fail, and the open-file limits of wrk, tally and
nginx's workers, and nginx's worker_connections, must leave room for them.
--only postgres (or postgres-x1, postgres-x3, wal, rollback) picks every scenario on that
store; a scenario chosen brings the scenarios its targets compare it with
(getTasks-10/postgres brings getTasks-10/wal). The -x1 and -x3 scenarios
need root.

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

This file holds the flags and the order of a run; the parts are modules
beside it: scenarios.py (what is measured and its targets), fixtures.py,
processes.py, peers.py (nginx, the commit rate, the PostgreSQL server),
measurement.py (wrk), services.py (tally on either store), idle.py,
large_body.py, base_build.py, checks.py (the targets) and report.py.
"""

from __future__ import annotations

import argparse
import os
import shutil
import socket
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # before the benchmark's own modules are imported
from base_build import base_comparisons, build_base, compared_with_base  # noqa: E402
from checks import check_targets  # noqa: E402
from fixtures import bench_password_hash, make_fixtures  # noqa: E402
from idle import run_idle_scenario  # noqa: E402
from large_body import run_large_body_scenario  # noqa: E402
from peers import (PostgresServer, postgres_stores, run_commit_rate, run_reference,  # noqa: E402
                   start_nginx, with_hosts_to_run_on)
from processes import stop  # noqa: E402
from report import (add_ratios, print_results, print_stderr, print_targets,  # noqa: E402
                    write_results)
from scenarios import COMMIT_RATES, SCENARIOS, Scenario, choose_scenarios  # noqa: E402
from services import run_postgres_scenario, run_tally_scenario  # noqa: E402
from shared import BENCH_PREFIX, NGINX_PORT, ROOT, TALLY_PORT, BenchError, topology  # noqa: E402

BASE_COMMIT = "a67fe06"  # the main this tree's changes start from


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
                             "alone every scenario on that store; with each come those its targets "
                             f"compare it with. Of: {names}")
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


def require_tools(large_body_alone: bool) -> None:
    """The programs the run starts, and the ports it listens on free."""
    for tool in ("setpriv",) if large_body_alone else ("wrk", "nginx", "setpriv"):
        if shutil.which(tool) is None and not (tool == "nginx" and Path("/usr/sbin/nginx").exists()):
            raise BenchError(f"{tool} is missing (make bench installs it)")
    for port in (TALLY_PORT, NGINX_PORT):
        if not port_is_free(port):
            raise BenchError(f"port {port} is in use")


def require_postgres() -> None:
    if shutil.which("psql") is None or not list(Path("/usr/lib/postgresql").glob("*/bin/postgres")):
        raise BenchError("PostgreSQL's server or psql is missing (make bench installs them)")


def run_everything(args, only: set[str], chosen: list[Scenario], references: list[Scenario],
                   compared: list[Scenario], base_build: tuple[Path, str] | None):
    """Measures what was chosen in a work directory of its own, which it
    removes after, with the servers it started: (results, idle, base,
    large), None for the parts that did not run."""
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
    return results, idle, base, large


def main() -> int:
    # As root, the whole run takes a network namespace of its own, so that
    # port 8080 is free whatever the host runs, and the hosts of the
    # scenarios with several processes have a bridge of their own.
    private_network = topology.enter_private_network()
    args = parse_args()
    only = {n for n in args.only.split(",") if n}
    large_body_alone = only == {"large-body"}
    require_tools(large_body_alone)
    chosen, references = ([], []) if large_body_alone else choose_scenarios(only - {"large-body"})
    chosen = with_hosts_to_run_on(chosen, private_network)
    if any(s.postgres_processes for s in chosen):
        require_postgres()
    compared = compared_with_base(chosen, args)
    # Built before anything is measured, so that no compiler runs meanwhile.
    base_build = build_base(args.base) if compared else None

    results, idle, base, large = run_everything(args, only, chosen, references, compared, base_build)
    add_ratios(results)
    print_results(results, idle, base, large)
    checks = check_targets(results, idle, base, large)
    print_targets(checks)
    print_stderr(results)
    out = write_results(vars(args), results, idle, base, large, checks)
    print(f"\nwritten to {out.relative_to(ROOT)}")
    return 0 if all(met for _, met, _ in checks) else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (BenchError, topology.SetupError) as error:
        print(f"bench: {error}", file=sys.stderr)
        sys.exit(2)
