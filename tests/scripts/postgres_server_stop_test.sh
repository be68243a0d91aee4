#!/usr/bin/env bash
# scripts/postgres-server.sh stop gives up on a server that does not end: it
# says so and fails once TALLY_POSTGRES_STOP_SECONDS have passed, rather than
# wait for ever. The server is held stopped (SIGSTOP), so that the signal to
# shut down stays pending; once it goes on, it ends and a second stop succeeds.
#
# Usage: postgres_server_stop_test.sh SOURCE_DIR
set -euo pipefail
server_script=$1/scripts/postgres-server.sh
work=$(mktemp -d)
dir=$work/server
pid=""
cleanup() {
  [[ -z $pid ]] || kill -CONT "$pid" 2>/dev/null || true
  bash "$server_script" stop "$dir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# As root the server runs as nobody, who must enter the directory.
chmod 0755 "$work"
bash "$server_script" start "$dir" >/dev/null
pid=$(head -n 1 "$dir/data/postmaster.pid")
kill -STOP "$pid"

# The wait given is 1 s; the timeout around it only keeps a stop that
# spins for ever from holding the test until ctest's own limit.
status=0
TALLY_POSTGRES_STOP_SECONDS=1 timeout 60 bash "$server_script" stop "$dir" >"$work/output" 2>&1 ||
  status=$?
[[ $status -ne 0 ]] || fail "the stop of a server that cannot end succeeded"
[[ $status -ne 124 ]] || fail "the stop of a server that cannot end waited for a minute"
grep -q "did not stop within 1 s" "$work/output" || fail "the stop did not say why: $(cat "$work/output")"

kill -CONT "$pid"
bash "$server_script" stop "$dir" || fail "the stop failed once the server could end"
# Gone, or a zombie that its parent has yet to reap.
if [[ -r /proc/$pid/status ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status"; then
  fail "the server (pid $pid) still runs after the second stop"
fi
echo "postgres-server.sh stop gave up on a stuck server in time, and stopped it once it could end"
