#!/usr/bin/env bash
# Runs the fuzz targets built in build-fuzz (make fuzz, make fuzz-replay).
#
#   run.sh fuzz SECONDS TARGET...  fuzzes each target for SECONDS
#   run.sh replay TARGET...        runs each target once on every committed input
#
# Fuzzing starts from tests/fuzz/corpus/<target>, which is only read: new
# inputs go to build-fuzz/corpus/<target>, kept between runs. Every target
# runs, FUZZ_JOBS at a time; then the status is non-zero when any of them found
# a crash, a timeout, a leak or ran out of memory, and the reproducer of each
# finding is named (build-fuzz/findings/...). Logs: build-fuzz/logs/<target>.log.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"
mode=$1
shift
seconds=0
if [[ $mode == fuzz ]]; then
  seconds=$1
  shift
fi
mkdir -p "$build/logs" "$build/findings"

# Paths are absolute: request_fuzz works in a temporary directory of its own.
options_for() {
  local target=$1
  local options=(-timeout=10 -rss_limit_mb=2048 -detect_leaks=1
    "-artifact_prefix=$build/findings/$target-")
  [[ -f "$root/tests/fuzz/$target.dict" ]] && options+=("-dict=$root/tests/fuzz/$target.dict")
  # The service writes its access log, notices and recovery records to the
  # standard streams; libFuzzer keeps its own report.
  [[ $target == request_fuzz ]] && options+=(-close_fd_mask=3)
  printf '%s\n' "${options[@]}"
}

run_target() {
  local target=$1 log="$build/logs/$1.log"
  local binary="$build/tests/fuzz/$target" committed="$root/tests/fuzz/corpus/$target"
  local options
  mapfile -t options < <(options_for "$target")
  if [[ $mode == fuzz ]]; then
    mkdir -p "$build/corpus/$target"
    "$binary" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$build/corpus/$target" "$committed" >"$log" 2>&1
  else
    "$binary" "${options[@]}" "$committed"/* >"$log" 2>&1
  fi
}

# The start of the fault's report and its summary line.
report_excerpt() {
  local first
  first=$(grep -m1 -nE 'ERROR|runtime error|_fuzz: |(crash|timeout|leak|oom)-' "$1" | cut -d: -f1)
  sed -n "${first:-1},$((${first:-1} + 24))p" "$1"
  grep -E '^SUMMARY' "$1"
}

# Runs one target and writes what came of it to logs/<target>.summary, and
# "failed" to logs/<target>.failed when the target found a fault.
fuzz_one() {
  local target=$1 start=$SECONDS coverage status=0
  {
    if run_target "$target"; then
      coverage=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$build/logs/$target.log" | tail -1 |
        grep -oE 'cov: [0-9]+ ft: [0-9]+')
      echo "$target: ok ($mode, $((SECONDS - start)) s${coverage:+, $coverage})"
    else
      status=1
      echo "$target: FAILED ($mode, $((SECONDS - start)) s); from $build/logs/$target.log:"
      report_excerpt "$build/logs/$target.log" | sed 's/^/    /'
      grep -hoE '(Test unit|artifact) written to .*' "$build/logs/$target.log" |
        sed 's/^.* written to /    reproducer: /'
    fi
  } >"$build/logs/$target.summary"
  ((status == 0)) || echo failed >"$build/logs/$target.failed"
}

# A fuzzer is one process on one processor: the targets run side by side,
# FUZZ_JOBS at a time (the processors by default), and report in order.
at_once=${FUZZ_JOBS:-$(nproc)}
for target in "$@"; do
  rm -f "$build/logs/$target.failed"
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n; done
  fuzz_one "$target" &
done
wait

failed=()
for target in "$@"; do
  cat "$build/logs/$target.summary"
  [[ -f "$build/logs/$target.failed" ]] && failed+=("$target")
done

if ((${#failed[@]} > 0)); then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
