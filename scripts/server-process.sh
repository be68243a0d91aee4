# Sourced by the scripts that run a server of their own in the background
# (postgres-server.sh, pgbouncer.sh): running it, and its stop by the pid it
# wrote.
#
#   as_owner COMMAND [ARG ...]
#       Runs COMMAND as the server's user: the caller, or when that is root
#       (which the servers refuse to run as) the unprivileged "nobody", from
#       a directory it may enter (the caller's may be closed to it).
#   still_runs PID
#       Whether process PID still runs. One that has ended stays a zombie
#       until its parent reaps it, and when it was left to init, some inits
#       take seconds to do that.
#   signal_and_wait SIGNAL PID SECONDS NAME
#       Sends SIGNAL to PID and waits until it has gone: at most SECONDS,
#       after which it says that NAME did not stop and returns 1. A process
#       already gone is stopped.

as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    (cd / && runuser -u nobody -- "$@")
  else
    "$@"
  fi
}

still_runs() {
  [[ -r /proc/$1/status ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

signal_and_wait() {
  local signal=$1 pid=$2 seconds=$3 name=$4
  kill "-$signal" "$pid" 2>/dev/null || return 0
  local deadline=$((SECONDS + seconds))
  while still_runs "$pid"; do
    if (( SECONDS >= deadline )); then
      echo "$0: $name (pid $pid) did not stop within $seconds s" >&2
      return 1
    fi
    sleep 0.05
  done
}
