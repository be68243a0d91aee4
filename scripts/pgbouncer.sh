#!/usr/bin/env bash
# A private pgbouncer in a directory of its own, in front of a PostgreSQL
# server of scripts/postgres-server.sh: for the tests of the service through
# a pooler. It listens on a Unix socket in its directory and no TCP port, and
# forwards every database name to the server's database of that name.
#
#   pgbouncer.sh start DIR MODE SERVER_DIR
#       Writes DIR/pgbouncer.ini (user "tally" trusted; pool_mode MODE,
#       "transaction" or "session"), starts pgbouncer unless it runs already,
#       waits until it accepts connections, and prints the libpq connection
#       string of its "postgres" database on standard output. SERVER_DIR is
#       the server's socket directory (its own DIR).
#   pgbouncer.sh stop DIR
#       Stops it by the pid it wrote, and waits until it has gone: at most
#       TALLY_PGBOUNCER_WAIT_SECONDS (60 when unset), after which it says so
#       and exits with status 1, pgbouncer left running.
#
# In transaction mode each database gets at most 3 server sessions, handed
# out in turn (server_round_robin): once the pool holds more than one, two
# transactions of one client in a row run on different sessions, and a
# client that keeps state in its session (a prepared statement, a setting)
# finds it missing on the next. The pool opens a session only when every
# one it has is busy, so a test that needs them all first holds 3
# transactions at once. Session mode gives each client a session of its own
# for as long as it stays connected.
#
# pgbouncer refuses to run as root, so when run as root it runs as the
# unprivileged user "nobody", who must be able to enter DIR.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR transaction|session SERVER_DIR | stop DIR" >&2
  exit 2
}
[[ $# -ge 2 ]] || usage
action=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd -P)
shift 2

source "$(dirname "${BASH_SOURCE[0]}")/server-process.sh"

program=/usr/sbin/pgbouncer
# The socket is DIR/.s.PGSQL.$port; no TCP port is opened.
port=6432

fail() {
  echo "$0: $*" >&2
  exit 1
}

# The pid of this directory's pgbouncer, from the pid file it wrote, when
# that process is pgbouncer run on this directory's configuration: the pid
# of one that died may have been given to another process since, which must
# not be signalled.
pooler_pid() {
  local pid
  [[ -f "$dir/pgbouncer.pid" ]] || return 1
  pid=$(head -n 1 "$dir/pgbouncer.pid")
  [[ $pid =~ ^[0-9]+$ ]] &&
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$program" ]] &&
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF "$dir/pgbouncer.ini" &&
    echo "$pid"
}

running() {
  local pid
  pid=$(pooler_pid) && [[ -n "$pid" ]] && still_runs "$pid"
}

# The settings that make transaction mode show what a client loses: few
# server sessions per database, and each transaction given the one idle
# longest.
mode_settings() {
  case "$1" in
    transaction) printf 'default_pool_size = 3\nserver_round_robin = 1\n' ;;
    session) printf 'default_pool_size = 40\n' ;;
    *) fail "the pool mode is transaction or session, not \"$1\"" ;;
  esac
}

write_config() {
  local mode=$1 server_dir=$2
  [[ -S "$server_dir/.s.PGSQL.5432" ]] || fail "no PostgreSQL server's socket in $server_dir"
  local socket="$dir/.s.PGSQL.$port"
  (( ${#socket} <= 107 )) || fail "the socket's path $socket is longer than 107 bytes"
  # Trusted users must still be listed.
  echo '"tally" ""' >"$dir/users.txt"
  {
    # Each server session gets the lock wait that tally's connections set on
    # theirs, which in transaction mode may be another session.
    printf "[databases]\n* = host=%s port=5432 connect_query='SET lock_timeout = 5000'\n\n" \
      "$server_dir"
    printf '[pgbouncer]\n'
    printf 'listen_addr =\nlisten_port = %s\nunix_socket_dir = %s\n' "$port" "$dir"
    printf 'auth_type = trust\nauth_file = %s/users.txt\n' "$dir"
    printf 'pidfile = %s/pgbouncer.pid\nlogfile = %s/pgbouncer.log\n' "$dir" "$dir"
    printf 'pool_mode = %s\n' "$mode"
    # Every test process of a run with a service of its own connected, within
    # the usual limit of 1024 descriptors (one a client, one a server session);
    # the log keeps the failures, not each client's coming and going.
    printf 'max_client_conn = 900\nlog_connections = 0\nlog_disconnections = 0\n'
    mode_settings "$mode"
  } >"$dir/pgbouncer.ini"
  chmod 0644 "$dir/users.txt" "$dir/pgbouncer.ini"
  if [[ $(id -u) -eq 0 ]]; then
    chown nobody:nogroup "$dir"
    runuser -u nobody -- test -x "$dir" 2>/dev/null ||
      fail "pgbouncer's user nobody cannot enter $dir (a directory above it is closed to others)"
  fi
}

# How long pgbouncer may take to start or stop; either takes well under a
# second.
wait_seconds=${TALLY_PGBOUNCER_WAIT_SECONDS:-60}
[[ $wait_seconds =~ ^[0-9]+$ ]] || fail "TALLY_PGBOUNCER_WAIT_SECONDS is not a number: $wait_seconds"

accepts_connections() {
  psql "host=$dir port=$port user=tally dbname=postgres" -XAtqc 'SELECT 1' >/dev/null 2>&1
}

start() {
  [[ $# -eq 2 ]] || usage
  [[ -x $program ]] || fail "pgbouncer is not installed (Debian's pgbouncer)"
  if ! running; then
    write_config "$@"
    as_owner "$program" -d -q "$dir/pgbouncer.ini" ||
      { cat "$dir/pgbouncer.log" >&2 2>/dev/null; fail "pgbouncer did not start"; }
    local deadline=$((SECONDS + wait_seconds))
    until accepts_connections; do
      (( SECONDS < deadline )) ||
        { cat "$dir/pgbouncer.log" >&2; fail "pgbouncer accepted no connection in $wait_seconds s"; }
      sleep 0.05
    done
  fi
  echo "host=$dir port=$port user=tally dbname=postgres"
}

stop() {
  local pid
  pid=$(pooler_pid) || return 0
  # SIGTERM ends the clients' sessions at once instead of waiting for them.
  signal_and_wait TERM "$pid" "$wait_seconds" pgbouncer
}

case "$action" in
  start) start "$@" ;;
  stop) stop ;;
  *) usage ;;
esac
