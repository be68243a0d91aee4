"""The base build: the service at the commit the work starts from, built
in a git worktree, and its processor time per request measured in turns
with this tree's."""

from __future__ import annotations

import os
import statistics
import subprocess
from pathlib import Path

from scenarios import Scenario
from services import run_tally_scenario
from shared import BASE_BUILD, BUILD, ROOT, BenchError


def run_quietly(command: list[str], what: str, cwd: Path = ROOT) -> str:
    finished = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if finished.returncode != 0:
        output = (finished.stdout + finished.stderr).strip()
        raise BenchError(f"{what} failed ({' '.join(command)}):\n{output[-3000:]}")
    return finished.stdout.strip()


def build_base(commit: str) -> tuple[Path, str]:
    """The service as it was at `commit`, built Release from a git worktree
    in build-base/src into build-base/build: what this tree's processor time
    is compared with. Returns the binary and the commit's full hash."""
    source, build = BASE_BUILD / "src", BASE_BUILD / "build"
    wanted = run_quietly(["git", "rev-parse", "--verify", f"{commit}^{{commit}}"],
                         f"finding commit {commit}")
    if not (source / ".git").exists():
        run_quietly(["git", "worktree", "prune"], "pruning stale worktrees")
        run_quietly(["git", "worktree", "add", "--detach", str(source), wanted],
                    f"checking out {commit}")
    elif run_quietly(["git", "rev-parse", "HEAD"], "reading the base worktree", source) != wanted:
        run_quietly(["git", "checkout", "--detach", wanted], f"checking out {commit}", source)
    print(f"building the base build ({commit}) in {build.relative_to(ROOT)}", flush=True)
    run_quietly(["cmake", "-S", str(source), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release"],
                "configuring the base build")
    run_quietly(["cmake", "--build", str(build), "-j", str(os.cpu_count()), "--target", "tally"],
                "building the base build")
    return build / "tally", wanted


def alternating_builds(rounds: int) -> list[str]:
    """base, new, new, base, base, new...: each build runs as often first as
    second, so that a machine getting slower or faster favours neither."""
    order = []
    for round_number in range(rounds):
        order += ["base", "new"] if round_number % 2 == 0 else ["new", "base"]
    return order


def compare_with_base(scenario: Scenario, fixtures, work: Path, args, base_binary: Path) -> dict:
    """The scenario on the base build and on this tree's, in alternating
    turns (a fresh service each run). The ratio of processor time per
    request, new over base, is the median of the rounds' ratios, a round
    being the n-th run of each build."""
    binaries = {"base": base_binary, "new": BUILD / "tally"}
    runs = {"base": [], "new": []}
    for build in alternating_builds(args.base_rounds):
        result = run_tally_scenario(scenario, fixtures, work, args, binaries[build])[0]
        if result["errors"] or result["non_2xx"] or result["cpu_s_per_10k"] is None:
            raise BenchError(f"{scenario.name} on the {build} build: {result['errors']} errors, "
                             f"{result['non_2xx']} unintended status, {result['requests']} answers")
        runs[build].append(result)
    cpu = {build: [r["cpu_s_per_10k"] for r in results] for build, results in runs.items()}
    ratios = [new / base for new, base in zip(cpu["new"], cpu["base"])]
    return {
        "scenario": scenario.name,
        "journal": scenario.journal,
        "rounds": args.base_rounds,
        "base_cpu_s_per_10k": cpu["base"],
        "new_cpu_s_per_10k": cpu["new"],
        "base_rps": [r["rps"] for r in runs["base"]],
        "new_rps": [r["rps"] for r in runs["new"]],
        "cpu_ratio_per_round": ratios,
        "cpu_ratio": statistics.median(ratios),
    }


def compared_with_base(chosen: list[Scenario], args) -> list[Scenario]:
    """The chosen scenarios that have a target against the base build; none
    with --no-base."""
    return [] if args.no_base else [s for s in chosen if s.most_cpu_ratio_to_base]


def base_comparisons(compared: list[Scenario], base: tuple[Path, str], fixtures, work: Path,
                     args) -> dict:
    binary, commit = base
    print(f"A/B against {commit[:12]}: {', '.join(s.name for s in compared)}, "
          f"{args.base_rounds} rounds each", flush=True)
    return {"commit": commit,
            "scenarios": [compare_with_base(s, fixtures, work, args, binary) for s in compared]}
