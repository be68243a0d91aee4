"""What a run prints: the table of results with its legend, the lines for
PostgreSQL and its bursts, the logins, the base build, idle connections and
large bodies, and the targets; and the JSON it writes."""

from __future__ import annotations

import json
import os
import statistics
import time
from pathlib import Path

from base_build import alternating_builds
from measurement import failed_requests
from scenarios import SCENARIOS, WRONG_PASSWORD_FLOOD
from shared import ROOT


def fmt(value, digits=1) -> str:
    if value is None:
        return "-"
    if isinstance(value, float):
        return f"{value:,.{digits}f}"
    return f"{value:,}"


def add_ratios(results: list[dict]) -> None:
    """Adds to each scenario that has a reference its ratio to it: of the
    requests per second to an nginx one's or to a commit rate, of the median
    latency to another of tally's; and of the processor time per request
    to the reference's, for a scenario with a target for that."""
    by_name = {r["scenario"]: r for r in results}
    for scenario in SCENARIOS:
        result, reference = by_name.get(scenario.name), by_name.get(scenario.reference)
        if result and reference:
            result["reference"] = reference["scenario"]
            result["ratio_to_reference"] = result["rps"] / reference["rps"]
            cpu, reference_cpu = result["cpu_s_per_10k"], reference["cpu_s_per_10k"]
            if scenario.most_cpu_ratio_to_reference and cpu and reference_cpu:
                result["cpu_ratio_to_reference"] = cpu / reference_cpu
        latency_reference = by_name.get(scenario.latency_reference)
        if result and latency_reference:
            result["latency_reference"] = latency_reference["scenario"]
            if result["p50_ms"] is not None and latency_reference["p50_ms"]:
                result["p50_ratio_to_latency_reference"] = result["p50_ms"] / latency_reference["p50_ms"]


def print_table(results: list[dict]) -> None:
    header = ["scenario", "conns", "req/s", "p50 ms", "p99 ms", "errors", "non-2xx", "cpu s/10k",
              "peak MiB", "x ref", "p50 x"]
    rows = []
    for r in results:
        rows.append([r["scenario"], fmt(r["connections"]), fmt(r["rps"], 0), fmt(r["p50_ms"], 2),
                     fmt(r["p99_ms"], 2), fmt(r["errors"]), fmt(r["non_2xx"]),
                     fmt(r["cpu_s_per_10k"], 3), fmt(r.get("peak_rss_mib")),
                     fmt(r.get("ratio_to_reference"), 2), fmt(r.get("p50_ratio_to_latency_reference"), 2)])
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(row, widths))))
    print("\n" + "\n".join(reference_legend(results)))


def reference_legend(results: list[dict]) -> list[str]:
    """What each "x ref" figure is over: for every reference, the scenarios
    taken against it. commit-* rows are tally-commit-rate's inserts per
    second, one connection on a fresh copy of the fixture."""
    against: dict[str, list[str]] = {}
    for r in results:
        if r.get("reference"):
            against.setdefault(r["reference"], []).append(r["scenario"])
    return [f"x ref: req/s over {reference}'s for {', '.join(names)}"
            for reference, names in against.items()]


def postgres_lines(results: list[dict]) -> list[str]:
    """For each scenario on PostgreSQL, what its processor time went to, and
    the sessions the server opened over the service's life."""
    lines = []
    for r in results:
        if "postgres_sessions" not in r:
            continue
        split = ", ".join(f"{name} {fmt(seconds, 3)}"
                          for name, seconds in r["cpu_s_per_10k_by_process"].items())
        sessions, requests = r["postgres_sessions"], r["answered_since_start"]
        lines.append(f"  {r['scenario']}: {split}; {sessions:,} sessions for {requests:,} requests "
                     f"({sessions / requests:.3f} a request)")
    if lines:
        lines.insert(0, "cpu s/10k on PostgreSQL, by process (tally: the service's processes; "
                        "postgres: every process of the server, the backends of ended sessions "
                        "too; nginx: the balancer's master and workers):")
    return lines


def burst_lines(results: list[dict]) -> list[str]:
    """For each burst, its throughput, slowest answers, processor time,
    failed requests and the sessions the server opened."""
    bursts = [r for r in results if r.get("burst")]
    if not bursts:
        return []
    first = bursts[0]
    pool = first["database_pool"]
    pool_text = f"TALLY_DATABASE_POOL={pool}" if pool is not None else "its default pool"
    lines = [f"bursts of {first['connections']} clients on {first['request']} from a fresh service, "
             f"each process with {pool_text}, the server's max_connections "
             f"{first['postgres_max_connections']}:"]
    for r in bursts:
        lines.append(f"  {r['scenario']}: {r['rps']:,.0f} req/s, p99 {fmt(r['p99_ms'])} ms, "
                     f"cpu s/10k {fmt(r['cpu_s_per_10k'], 3)}; {failed_requests(r)[1]}; "
                     f"{r['postgres_sessions']:,} sessions")
    return lines


def median_text(result: dict) -> str:
    return "no answer" if result["p50_ms"] is None else f"{result['p50_ms']:.2f} ms"


def ratio_text(result: dict) -> str:
    ratio = result.get("p50_ratio_to_latency_reference")
    return "-" if ratio is None else f"{ratio:.2f} x"


def answer_medians_line(by_name: dict[str, dict]) -> str | None:
    """The medians on one connection of the right password, a wrong one and
    an unknown name; then login-ok's (the first journal mode's that ran),
    under the load of many connections."""
    if "login-wrong" not in by_name:  # nor login-unknown then, which is compared with it
        return None
    ran = [(name, what) for name, what in (("login-idle", "right password"),
                                           ("login-wrong", "wrong password"),
                                           ("login-unknown", "unknown name"))
           if name in by_name]
    line = "login p50 on one connection: " + ", ".join(f"{what} {median_text(by_name[name])}"
                                                         for name, what in ran)
    if "login-unknown" in by_name:
        line += f"; unknown / wrong {ratio_text(by_name['login-unknown'])}"
    many = [by_name[s.name] for s in SCENARIOS if s.family == "login-ok" and s.name in by_name]
    if many:
        ok = many[0]
        line += f" (right password on {ok['connections']} connections: {median_text(ok)})"
    return line


def flood_medians_line(by_name: dict[str, dict]) -> str | None:
    during, alone = by_name.get("login-during-flood"), by_name.get("login-idle")
    flood = by_name.get(WRONG_PASSWORD_FLOOD.name)
    if not (during and alone and flood):
        return None
    return (f"login p50 of {during['client']} on one connection: alone {median_text(alone)}, "
            f"while {flood['client']} floods with wrong passwords on {flood['connections']} "
            f"connections {median_text(during)} ({during['requests']:,} answered); "
            f"{ratio_text(during)} (the flood: {flood['rps']:,.0f} req/s, p50 {median_text(flood)})")


def login_median_lines(results: list[dict]) -> list[str]:
    """The medians the login targets compare, side by side, for the login
    scenarios that ran."""
    by_name = {r["scenario"]: r for r in results}
    return [line for line in (answer_medians_line(by_name), flood_medians_line(by_name)) if line]


def print_base_comparison(base: dict) -> None:
    rounds = base["scenarios"][0]["rounds"]
    print(f"\nA/B, base build {base['commit'][:12]} and this tree, {rounds} runs each "
          f"({', '.join(alternating_builds(rounds))}):")
    for c in base["scenarios"]:
        print(f"  {c['scenario']}: cpu s/10k base {' '.join(f'{v:.3f}' for v in c['base_cpu_s_per_10k'])}, "
              f"new {' '.join(f'{v:.3f}' for v in c['new_cpu_s_per_10k'])}; new / base {c['cpu_ratio']:.2f} "
              f"(median of rounds); req/s median base {statistics.median(c['base_rps']):,.0f}, "
              f"new {statistics.median(c['new_rps']):,.0f}")


def print_idle(idle: dict) -> None:
    if idle.get("failure"):
        print(f"\nidle connections: {idle['failure']}")
        return
    print(f"\nidle connections: {idle['connections']:,} open, "
          f"{idle['rss_kib_per_connection']:.1f} KiB resident each "
          f"({idle['rss_before_mib']:.1f} -> {idle['rss_after_mib']:.1f} MiB); "
          f"fresh GET /getTasks {idle['fresh_get_ms_median']:.2f} ms median, "
          f"{idle['fresh_get_ms_max']:.2f} ms worst of 5; open-file limit {idle['open_file_limit']}")


def print_large_body(large: dict) -> None:
    print(f"\nlarge bodies ({large['body_mib']} MiB name), resident memory in MiB, "
          "a fresh service for each POST:")
    for c in large["cases"]:
        print(f"  {c['case']:<28} answered {','.join(map(str, c['statuses'])):<11} "
              f"in {c['seconds']:6.2f} s: before {c['rss_before_mib']:7.1f}, "
              f"peak {c['peak_rss_mib']:7.1f}, after {c['rss_after_mib']:7.1f}")


def print_results(results: list[dict], idle: dict | None, base: dict | None,
                  large: dict | None) -> None:
    """Everything a run measured, in the order it is read: the table, then
    the lines that explain or compare its rows, then the other scenarios."""
    if results:
        print()
        print_table(results)
    by_process = postgres_lines(results)
    if by_process:
        print("\n" + "\n".join(by_process))
    bursts = burst_lines(results)
    if bursts:
        print("\n" + "\n".join(bursts))
    login_lines = login_median_lines(results)
    if login_lines:
        print("\n" + "\n".join(login_lines))
    if base:
        print_base_comparison(base)
    if idle:
        print_idle(idle)
    if large:
        print_large_body(large)


def print_targets(checks: list[tuple[str, bool, str]]) -> None:
    print("\ntargets:")
    for text, met, measured in checks:
        print(f"  {'met   ' if met else 'MISSED'}  {text}: {measured}")


def print_stderr(results: list[dict]) -> None:
    for r in results:
        if r.get("stderr"):
            print(f"\n{r['scenario']} wrote to standard error:\n{r['stderr']}")


def write_results(settings: dict, results: list[dict], idle: dict | None, base: dict | None,
                  large: dict | None, checks: list[tuple[str, bool, str]]) -> Path:
    """The whole run as JSON in bench/results/<stamp>.json; its path."""
    out_dir = ROOT / "bench" / "results"
    out_dir.mkdir(exist_ok=True)
    out = out_dir / time.strftime("%Y%m%d-%H%M%S.json")
    out.write_text(json.dumps({
        "settings": settings, "cpus": os.cpu_count(), "scenarios": results, "idle": idle,
        "large_body": large,
        "base_comparison": base,
        "targets": [{"target": t, "met": m, "measured": v} for t, m, v in checks],
    }, indent=2) + "\n")
    return out
