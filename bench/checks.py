"""The targets a run is held to, each a (text, met, measured) triple: the
ratios to the references, the latencies, memory, clean answers, kept rows
and journal modes, the base build's processor time, idle connections and
large bodies."""

from __future__ import annotations

import os

from large_body import LARGE_BODY_KEPT_MIB, LARGE_BODY_PEAK_RATIO
from measurement import failed_requests
from scenarios import JOURNAL_MODES, SCENARIOS, Scenario


PEAK_RSS_LIMIT_MIB = 64
# A password check holds yescrypt's working memory while it runs, and the
# service runs one check per processor at once: the login scenarios may
# take that much beside the rest.
HASH_WORK_MIB = 16
IDLE_RSS_LIMIT_KIB = 32
IDLE_LATENCY_LIMIT_MS = 50


def latency_check(scenario: Scenario, ratio: float | None) -> tuple[str, bool, str]:
    lowest, highest = scenario.latency_bounds
    if lowest:
        text = f"{scenario.name} p50 within {lowest}-{highest} x {scenario.latency_reference} p50"
    else:
        text = f"{scenario.name} p50 <= {highest} x {scenario.latency_reference} p50"
    if ratio is None:
        return text, False, "no answers to compare"
    return text, lowest <= ratio <= highest, f"{ratio:.2f}"


def scenario_checks(scenario: Scenario, by_name: dict[str, dict]) -> list[tuple[str, bool, str]]:
    """The targets of one scenario that ran: its ratio to its reference, its
    p99 latency and its median latency against another scenario's."""
    result = by_name.get(scenario.name)
    if not result:
        return []
    checks = []
    ratio = result.get("ratio_to_reference")
    if scenario.least_ratio and scenario.reference in by_name:
        checks.append((f"{scenario.name} >= {scenario.least_ratio} x {scenario.reference}",
                       ratio is not None and ratio >= scenario.least_ratio,
                       "-" if ratio is None else f"{ratio:.2f}"))
    if scenario.most_p99_ms:
        p99 = result["p99_ms"]
        checks.append((f"{scenario.name} p99 <= {scenario.most_p99_ms:g} ms",
                       p99 is not None and p99 <= scenario.most_p99_ms,
                       "no answer" if p99 is None else f"{p99:.1f} ms"))
    if scenario.most_cpu_ratio_to_reference and scenario.reference in by_name:
        cpu_ratio = result.get("cpu_ratio_to_reference")
        checks.append((f"{scenario.name} cpu s/10k <= {scenario.most_cpu_ratio_to_reference:g} x "
                       f"{scenario.reference}'s",
                       cpu_ratio is not None and cpu_ratio <= scenario.most_cpu_ratio_to_reference,
                       "-" if cpu_ratio is None else f"{cpu_ratio:.2f}"))
    if scenario.latency_reference in by_name:
        checks.append(latency_check(scenario, result.get("p50_ratio_to_latency_reference")))
    if scenario.burst:
        checks += burst_checks(scenario, result)
    return checks


# Beside the sockets of its connections a process holds files of its own
# (standard streams, epoll, a log, the database's): this many at most.
SPARE_FILES = 64
# The files or connections each client of a burst takes from a limit: nginx
# holds the client's connection and one to a tally process.
ROOM_PER_CLIENT = {"wrk open files": 1, "tally open files": 1, "nginx worker open files": 2,
                   "nginx worker_connections": 2}


def room_needed(limit: str, clients: int) -> int:
    spare = 0 if limit == "nginx worker_connections" else SPARE_FILES
    return ROOM_PER_CLIENT[limit] * clients + spare


def burst_checks(scenario: Scenario, result: dict) -> list[tuple[str, bool, str]]:
    """Every request of a burst answered with the scenario's status; and
    the limits of wrk, tally and nginx left room for all its clients, each
    of which might meet one process or nginx worker alone."""
    clients = result["connections"]
    failed, failures = failed_requests(result)
    short = [f"{limit} {value:,} < {room_needed(limit, clients):,}"
             for limit, value in result["connection_room"].items()
             if value < room_needed(limit, clients)]
    return [(f"{scenario.name}: no failed request", failed == 0, failures),
            (f"{scenario.name}: room for {clients} clients in every limit", not short,
             ", ".join(short) or ", ".join(f"{limit} {value:,}"
                                           for limit, value in result["connection_room"].items()))]


def memory_checks(tally_results: list[dict]) -> list[tuple[str, bool, str]]:
    hashing = [r for r in tally_results if r["request"] == "POST /login"]
    checks = []
    for group, limit, what in (
            ([r for r in tally_results if r not in hashing], PEAK_RSS_LIMIT_MIB, ""),
            (hashing, PEAK_RSS_LIMIT_MIB + len(os.sched_getaffinity(0)) * HASH_WORK_MIB,
             f" (logins: + {len(os.sched_getaffinity(0))} processors x {HASH_WORK_MIB} MiB)")):
        if not group:
            continue
        worst = max(group, key=lambda r: r["peak_rss_mib"] or 0)
        peak = worst["peak_rss_mib"] or 0
        checks.append((f"peak resident memory <= {limit} MiB{what}", peak <= limit,
                       f"{peak:.1f} MiB ({worst['scenario']})"))
    return checks


def inserts_kept_check(results: list[dict]) -> tuple[str, bool, str]:
    """Each insert scenario's file gained at least a row per answer; more
    when requests still in flight at the end were committed unanswered."""
    inserting = [r for r in results if "rows_added" in r]
    short = [f"{r['scenario']} ({r['rows_added']:,} rows for {r['answered_since_start']:,} answers)"
             for r in inserting if r["rows_added"] < r["answered_since_start"]]
    return ("a new row for every answered insert", not short, ", ".join(short) or
            ", ".join(f"{r['scenario']} {r['rows_added']:,}" for r in inserting) or "-")


def journal_mode_check(results: list[dict]) -> tuple[str, bool, str]:
    changed = [f"{r['scenario']} ({r['journal_mode_after']})" for r in results
               if r.get("journal") and r.get("journal_mode_after") != JOURNAL_MODES[r["journal"]]]
    return ("every file kept its journal mode", not changed, ", ".join(changed) or "yes")


def base_checks(base: dict | None) -> list[tuple[str, bool, str]]:
    if not base:
        return []
    by_name = {s.name: s for s in SCENARIOS}
    checks = []
    for comparison in base["scenarios"]:
        most = by_name[comparison["scenario"]].most_cpu_ratio_to_base
        ratio = comparison["cpu_ratio"]
        checks.append((f"{comparison['scenario']} cpu s/10k <= {most} x the base build's "
                       f"({base['commit'][:7]})", ratio <= most, f"{ratio:.2f}"))
    return checks


def idle_checks(idle: dict | None) -> list[tuple[str, bool, str]]:
    if not idle:
        return []
    if idle.get("failure"):
        return [("idle connections", False, idle["failure"])]
    per = idle["rss_kib_per_connection"]
    slowest = idle["fresh_get_ms_max"]
    return [(f"idle connection <= {IDLE_RSS_LIMIT_KIB} KiB", per <= IDLE_RSS_LIMIT_KIB,
             f"{per:.1f} KiB"),
            (f"fresh request with idle connections < {IDLE_LATENCY_LIMIT_MS} ms",
             slowest < IDLE_LATENCY_LIMIT_MS, f"{slowest:.1f} ms")]


def large_body_checks(large: dict | None) -> list[tuple[str, bool, str]]:
    """A request holds its body about twice over at most, and gives the
    memory back after it."""
    if not large:
        return []
    body = large["body_mib"]
    posts = [c for c in large["cases"] if c["case"].startswith("POST")]
    over = max(posts, key=lambda c: c["peak_rss_mib"] - c["rss_before_mib"])
    kept = max(large["cases"], key=lambda c: c["rss_after_mib"] - c["rss_before_mib"])
    peak_ratio = (over["peak_rss_mib"] - over["rss_before_mib"]) / body
    kept_mib = kept["rss_after_mib"] - kept["rss_before_mib"]
    return [(f"large body: peak - before <= {LARGE_BODY_PEAK_RATIO} x the body",
             peak_ratio <= LARGE_BODY_PEAK_RATIO, f"{peak_ratio:.2f} x ({over['case']})"),
            (f"large body: after - before <= {LARGE_BODY_KEPT_MIB} MiB",
             kept_mib <= LARGE_BODY_KEPT_MIB, f"{kept_mib:.1f} MiB ({kept['case']})"),
            ("large body: every answer 200",
             all(s == 200 for c in large["cases"] for s in c["statuses"] if "login" not in c["case"]),
             " ".join(f"{c['case']}={','.join(map(str, c['statuses']))}" for c in large["cases"]))]


def check_targets(results: list[dict], idle: dict | None,
                  base: dict | None, large: dict | None) -> list[tuple[str, bool, str]]:
    by_name = {r["scenario"]: r for r in results}
    checks = [check for scenario in SCENARIOS for check in scenario_checks(scenario, by_name)]
    checks += base_checks(base)
    # A burst holds several times the connections the memory target is set
    # for, and has a target of its own for failed requests.
    steady = [r for r in results if not r.get("burst")]
    checks += memory_checks([r for r in steady if r["program"] == "tally"])
    clean = [r["scenario"] for r in steady if r["errors"] or r["non_2xx"]]
    checks.append(("no errors, no unintended status", not clean, ", ".join(clean) or "none"))
    checks.append(journal_mode_check(results))
    if any("rows_added" in r for r in results):
        checks.append(inserts_kept_check(results))
    checks += idle_checks(idle)
    checks += large_body_checks(large)
    return checks
