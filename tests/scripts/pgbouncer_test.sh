#!/usr/bin/env bash
# scripts/pgbouncer.sh in transaction mode, as the black-box tests through it
# rely on: once its pool is full, one client's statements in a row run on
# different server sessions (else a service that keeps state in its session
# would pass them unharmed); it opens no TCP port; its stop ends it.
#
# Usage: pgbouncer_test.sh SOURCE_DIR
set -euo pipefail
server_script=$1/scripts/postgres-server.sh
pooler_script=$1/scripts/pgbouncer.sh
work=$(mktemp -d)
cleanup() {
  bash "$pooler_script" stop "$work/pooler" >/dev/null 2>&1 || true
  bash "$server_script" stop "$work/server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# As root the server and the pooler run as nobody, who must enter the directory.
chmod 0755 "$work"
server=$(bash "$server_script" start "$work/server")
pooler=$(bash "$pooler_script" start "$work/pooler" transaction "$work/server")
pid=$(head -n 1 "$work/pooler/pgbouncer.pid")

# Three clients each hold a transaction open at once, which makes the pool
# open its three sessions, and end it once the server shows all three.
writers=()
for i in 1 2 3; do
  mkfifo "$work/client$i"
  psql "$pooler" -XAtq <"$work/client$i" >/dev/null &
  exec {writer}>"$work/client$i"
  writers+=("$writer")
  echo "BEGIN; SELECT 1;" >&"$writer"
done
deadline=$((SECONDS + 60))
until [[ $(psql "$server" -XAtc "SELECT count(*) FROM pg_stat_activity
                                 WHERE state = 'idle in transaction'") -eq 3 ]]; do
  (( SECONDS < deadline )) || fail "the pool did not open three sessions in 60 s"
  sleep 0.05
done
for writer in "${writers[@]}"; do
  echo "COMMIT;" >&"$writer"
  exec {writer}>&-
done
wait
sessions=$(psql "$pooler" -XAt -c "SELECT pg_backend_pid()" -c "SELECT pg_backend_pid()" \
  -c "SELECT pg_backend_pid()" | sort -u | wc -l)
[[ $sessions -eq 3 ]] || fail "a client's three statements ran on $sessions server sessions, not 3"

if ss -ltnp 2>/dev/null | grep -q "pid=$pid,"; then
  fail "pgbouncer listens on a TCP port: $(ss -ltnp | grep "pid=$pid,")"
fi

bash "$pooler_script" stop "$work/pooler" || fail "the stop failed"
if [[ -r /proc/$pid/status ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status"; then
  fail "pgbouncer (pid $pid) still runs after its stop"
fi
echo "pgbouncer.sh's transaction pool spread one client over its 3 sessions, on no TCP port"
