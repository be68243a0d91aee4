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
#       Stops the server by the pid it wrote, and waits until it has gone.
#
# The server refuses to run as root, so when run as root the cluster belongs
# to the unprivileged user "nobody".
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR [SETTING=VALUE ...]" >&2
  exit 2
}
[[ $# -ge 2 ]] || usage
action=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
shift 2

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -n "$bindir" ]] || { echo "$0: no PostgreSQL server installed (Debian's postgresql)" >&2; exit 1; }

# Runs the server's programs as the cluster's owner.
as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

server_pid() {
  [[ -f "$dir/data/postmaster.pid" ]] && head -n 1 "$dir/data/postmaster.pid"
}

make_cluster() {
  [[ -f "$dir/data/PG_VERSION" ]] && return
  [[ $(id -u) -eq 0 ]] && chown nobody:nogroup "$dir"
  as_owner "$bindir/initdb" -D "$dir/data" -U tally --auth=trust --encoding=UTF8 \
    --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
}

start() {
  make_cluster
  if ! running; then
    local options="-c listen_addresses='' -c unix_socket_directories='$dir'"
    for setting in "$@"; do options+=" -c $setting"; done
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "$options" start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
  fi
  echo "host=$dir user=tally dbname=postgres"
}

# Whether process `pid` still runs. A server that has ended stays a zombie
# until its parent reaps it, and when pg_ctl has left it to init, some inits
# take seconds to do that.
still_runs() {
  [[ -r /proc/$1/status ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

running() {
  local pid
  pid=$(server_pid) && [[ -n "$pid" ]] && still_runs "$pid"
}

stop() {
  local pid
  pid=$(server_pid) || return 0
  # SIGINT is the server's fast shutdown: it ends the sessions still open
  # (a running tally keeps two) instead of waiting for them.
  kill -INT "$pid" 2>/dev/null || return 0
  while still_runs "$pid"; do sleep 0.05; done
}

case "$action" in
  start) start "$@" ;;
  stop) stop ;;
  *) usage ;;
esac
