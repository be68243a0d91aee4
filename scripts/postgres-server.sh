#!/usr/bin/env bash
# A private PostgreSQL server in a directory of its own, reached through a
# Unix socket in that directory and no TCP port: for `make run-postgres`, the
# tests and the benchmark.
#
#   postgres-server.sh start DIR [SETTING=VALUE ...]
#       Makes the cluster in DIR/data when it is missing (superuser "tally",
#       trusted local connections only), starts the server unless it runs
#       already, waits until it accepts connections, and prints the libpq
#       connection string of its "postgres" database on standard output.
#       Settings given are passed to the server for this start.
#   postgres-server.sh stop DIR
#       Stops the server by the pid it wrote, and waits until it has gone:
#       at most TALLY_POSTGRES_STOP_SECONDS (60 when unset), after which it
#       says so and exits with status 1, the server left running.
#
# The server refuses to run as root, so when run as root the cluster belongs
# to the unprivileged user "nobody", who must be able to enter DIR: keep it
# out of private directories (scripts/runtime-dir.sh makes one that is not).
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR [SETTING=VALUE ...]" >&2
  exit 2
}
[[ $# -ge 2 ]] || usage
action=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd -P)
shift 2

source "$(dirname "${BASH_SOURCE[0]}")/server-process.sh"

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -n "$bindir" ]] || { echo "$0: no PostgreSQL server installed (Debian's postgresql)" >&2; exit 1; }

fail() {
  echo "$0: $*" >&2
  exit 1
}

# The pid of this cluster's server, from the pid file it wrote, when that
# process is the server's program working in the cluster (as a running
# server does): the pid of a server that died may have been given to another
# process since, which must not be taken for the server, nor signalled.
server_pid() {
  local pid
  [[ -f "$dir/data/postmaster.pid" ]] || return 1
  pid=$(head -n 1 "$dir/data/postmaster.pid")
  [[ $pid =~ ^[0-9]+$ ]] &&
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$bindir/postgres" ]] &&
    [[ $(readlink "/proc/$pid/cwd" 2>/dev/null) == "$dir/data" ]] &&
    echo "$pid"
}

# The checks that would otherwise end in a server's log: the server's user
# must reach DIR, and the socket's path must fit in a socket address.
check_dir() {
  if [[ $(id -u) -eq 0 ]] && ! runuser -u nobody -- test -x "$dir" 2>/dev/null; then
    fail "the server's user nobody cannot enter $dir (a directory above it is closed to others)"
  fi
  local socket="$dir/.s.PGSQL.5432"
  (( ${#socket} <= 107 )) || fail "the socket's path $socket is longer than 107 bytes"
}

make_cluster() {
  [[ -f "$dir/data/PG_VERSION" ]] && return
  [[ $(id -u) -eq 0 ]] && chown nobody:nogroup "$dir"
  check_dir
  as_owner "$bindir/initdb" -D "$dir/data" -U tally --auth=trust --encoding=UTF8 \
    --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
}

start() {
  make_cluster
  check_dir
  if ! running; then
    local options="-c listen_addresses='' -c unix_socket_directories='$dir'"
    for setting in "$@"; do options+=" -c $setting"; done
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "$options" start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
  fi
  echo "host=$dir user=tally dbname=postgres"
}

running() {
  local pid
  pid=$(server_pid) && [[ -n "$pid" ]] && still_runs "$pid"
}

# How long a fast shutdown may take: it ends the sessions without waiting
# for them, which takes well under a second; a server still there after this
# is stuck, and a caller is better told than kept waiting for ever.
stop_seconds=${TALLY_POSTGRES_STOP_SECONDS:-60}
[[ $stop_seconds =~ ^[0-9]+$ ]] || fail "TALLY_POSTGRES_STOP_SECONDS is not a number: $stop_seconds"

stop() {
  local pid
  pid=$(server_pid) || return 0
  # SIGINT is the server's fast shutdown: it ends the sessions still open
  # (a running tally keeps two) instead of waiting for them.
  signal_and_wait INT "$pid" "$stop_seconds" "the server"
}

case "$action" in
  start) start "$@" ;;
  stop) stop ;;
  *) usage ;;
esac
