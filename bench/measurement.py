"""One scenario measured with wrk: a probe of the answer's status, a
warm-up, then the measured run, with the processor time of the processes
it names; or measured while another scenario loads the same service."""

from __future__ import annotations

import http.client
import json
import os
import subprocess
import time
from typing import Callable

from scenarios import Scenario
from shared import ROOT, BenchError


def probe(port: int, scenario: Scenario) -> None:
    """One request before the load: the answer must have the scenario's status."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    headers = {"Content-Type": "application/json"} if scenario.body else {}
    if scenario.client:
        headers["X-Forwarded-For"] = scenario.client
    connection.request(scenario.method, scenario.path, body=scenario.body or None, headers=headers)
    answer = connection.getresponse()
    answer.read()
    connection.close()
    if answer.status != scenario.status:
        raise BenchError(f"{scenario.name}: {scenario.method} {scenario.path} answered "
                         f"{answer.status}, expected {scenario.status}")


def connections_of(scenario: Scenario, args) -> int:
    return scenario.connections or args.connections


def start_wrk(port: int, scenario: Scenario, args, seconds: float) -> subprocess.Popen:
    env = {**os.environ, "BENCH_METHOD": scenario.method, "BENCH_BODY": scenario.body,
           "BENCH_FORWARDED_FOR": scenario.client,
           "BENCH_EXPECT_STATUS": str(scenario.status) if scenario.burst else ""}
    connections = connections_of(scenario, args)
    # wrk refuses more threads than connections.
    command = ["wrk", f"-t{min(args.threads, connections)}", f"-c{connections}", f"-d{seconds:g}s",
               "--timeout", "5s", "-s", str(ROOT / "bench" / "report.lua"),
               f"http://127.0.0.1:{port}{scenario.path}"]
    return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def wrk_figures(process: subprocess.Popen, scenario: Scenario) -> dict:
    """Waits for a wrk run to end and returns the figures report.lua printed."""
    stdout, stderr = process.communicate()
    if process.returncode != 0:
        raise BenchError(f"wrk failed for {scenario.name}: {stderr.strip()}")
    return json.loads(stdout.strip().splitlines()[-1])


def wrk(port: int, scenario: Scenario, args, seconds: float) -> dict:
    return wrk_figures(start_wrk(port, scenario, args, seconds), scenario)


def summarise(scenario: Scenario, figures: dict, args, cpu_s_per_10k: float | None) -> dict:
    """The result of one wrk run, as the table and the JSON show it."""
    requests = figures["requests"]
    errors_by_kind = {kind: figures[kind]
                      for kind in ("connect_errors", "read_errors", "write_errors", "timeouts")}
    # wrk counts the answers with a status of 400 or more; for a scenario
    # whose answers are 404, the unintended ones are those it did not count.
    # A burst's script counts every answer of another status itself.
    status_errors = figures["status_errors"]
    wrong_status = status_errors if scenario.status == 200 else requests - status_errors
    if figures["unexpected_status"] >= 0:
        wrong_status = figures["unexpected_status"]
    # wrk reports latencies of 0 for a run that got no answer: none then,
    # rather than a figure that would meet any latency target.
    answered = requests > 0
    return {
        "scenario": scenario.name,
        "program": "tally",
        "journal": scenario.journal if scenario.fixture and not scenario.postgres_processes else None,
        "store": scenario.store or None,
        "request": f"{scenario.method} {scenario.path}",
        "client": scenario.client or None,
        "connections": connections_of(scenario, args),
        "requests": requests,
        "rps": requests / (figures["duration_us"] / 1e6),
        "p50_ms": figures["p50_us"] / 1000 if answered else None,
        "p99_ms": figures["p99_us"] / 1000 if answered else None,
        "errors": sum(errors_by_kind.values()),
        "errors_by_kind": errors_by_kind,
        "non_2xx": wrong_status,
        "cpu_s_per_10k": cpu_s_per_10k,
        "burst": scenario.burst,
    }


def failed_requests(result: dict) -> tuple[int, str]:
    """A run's failed requests (answers of another status and socket
    errors), with the count of each kind as text."""
    errors = ", ".join(f"{kind.replace('_', ' ')} {count:,}"
                       for kind, count in result["errors_by_kind"].items())
    failed = result["non_2xx"] + result["errors"]
    return failed, f"{failed:,} failed ({result['non_2xx']:,} of another status; {errors})"


def per_10k(cpu: float, requests: int) -> float | None:
    return cpu / requests * 10000 if requests else None


# What a scenario's processor time counts: for each name ("tally", "nginx",
# "postgres"), a function that reads the processor seconds spent so far.
Meters = dict[str, Callable[[], float]]


def readings(meters: Meters) -> dict[str, float]:
    return {name: read() for name, read in meters.items()}


def spent_since(before: dict[str, float], meters: Meters) -> dict[str, float]:
    return {name: seconds - before[name] for name, seconds in readings(meters).items()}


def measure(port: int, meters: Meters, scenario: Scenario, args) -> dict:
    """The scenario's measured run after its warm-up (a burst has none),
    with the processor time each meter read meanwhile."""
    probe(port, scenario)
    warmup = {"requests": 0} if scenario.burst else wrk(port, scenario, args, args.warmup)
    before = readings(meters)
    figures = wrk(port, scenario, args, args.duration)
    spent = spent_since(before, meters)
    result = summarise(scenario, figures, args, per_10k(sum(spent.values()), figures["requests"]))
    result["cpu_s_per_10k_by_process"] = {name: per_10k(seconds, figures["requests"])
                                          for name, seconds in spent.items()}
    # Every answer since the start, the probe's too: what an insert
    # scenario's file must hold at least as many new rows as.
    result["answered_since_start"] = 1 + warmup["requests"] + figures["requests"]
    return result


# The load alongside outlasts the measured run by this much, so that wrk's
# start-up and its last answers still fall within it.
ALONGSIDE_MARGIN_S = 1


def measure_alongside(port: int, meters: Meters, scenario: Scenario, args) -> list[dict]:
    """Measures `scenario` while the scenario alongside loads the same
    service: that one starts first and has the warm-up to fill the service's
    queues; the measured run takes no warm-up of its own. Returns the result
    of the one alongside, then the scenario's."""
    other = scenario.alongside
    probe(port, other)
    probe(port, scenario)
    before = readings(meters)
    loading = start_wrk(port, other, args, args.warmup + args.duration + ALONGSIDE_MARGIN_S)
    try:
        time.sleep(args.warmup)
        measured = wrk(port, scenario, args, args.duration)
        loaded = wrk_figures(loading, other)
    finally:
        if loading.poll() is None:
            loading.kill()
            loading.wait()
    cpu = sum(spent_since(before, meters).values())
    # The service's processor time cannot be told apart by client; both
    # rows show it per 10,000 logins of either, each of which costs one
    # password check.
    cpu_s_per_10k = per_10k(cpu, loaded["requests"] + measured["requests"])
    return [summarise(other, loaded, args, cpu_s_per_10k),
            summarise(scenario, measured, args, cpu_s_per_10k)]
