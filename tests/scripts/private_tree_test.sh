#!/usr/bin/env bash
# make test's PostgreSQL fixture for a build tree in a private directory
# (mode 0700, as root's home or a `mktemp -d` is), so deep that a socket in
# the tree would have too long a path: the tree is configured there from this
# source (not built), and its own fixture started, used by the server's
# unprivileged user and stopped. Then the fixture's runtime directory as
# others may leave it:
# - stale, from a run that died, its pid file naming a live process that is
#   not the server: the next start neither signals that process nor takes it
#   for the server;
# - made by another user, or open to others' writes (root only): not used,
#   and nothing in it is signalled or removed.
# And the temporary directory chosen, with a TMPDIR under the private one.
#
# Usage: private_tree_test.sh SOURCE_DIR [CMAKE]
set -euo pipefail
source_dir=$1
cmake=${2:-cmake}
runtime_script=$source_dir/scripts/runtime-dir.sh
server_script=$source_dir/scripts/postgres-server.sh

private=$(mktemp -d)
build=$private/$(printf 'a-directory-%.0s' {1..8})/tally/build
runtime=$(bash "$runtime_script" path "$build")
log=$private/ctest.log
bystander=""

cleanup() {
  [[ -z $bystander ]] || kill "$bystander" 2>/dev/null || true
  bash "$server_script" stop "$runtime/postgres" >/dev/null 2>&1 || true
  rm -rf "$private" "$runtime"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [[ -f $log ]] && cat "$log"
  exit 1
}

# Runs the tree's postgres_server_start or postgres_server_stop.
fixture() {
  ctest --test-dir "$build" -R "^postgres_server_$1\$" --output-on-failure >"$log" 2>&1
}

# Runs a command as the server runs, from a directory that user may enter.
as_server_user() {
  if [[ $(id -u) -eq 0 ]]; then
    (cd / && runuser -u nobody -- "$@")
  else
    "$@"
  fi
}

serves() {
  local answer
  answer=$(as_server_user psql -X -At -d "host=$runtime/postgres user=tally dbname=postgres" \
    -c 'SELECT 1' 2>&1) && [[ $answer == 1 ]]
}

# A process that dies of SIGINT, as the server would (a background process
# of a script starts with SIGINT ignored); returns once it would.
start_bystander() {
  local ready=$private/bystander-ready
  python3 -c 'import signal, sys, time
signal.signal(signal.SIGINT, signal.SIG_DFL)
open(sys.argv[1], "w").close()
time.sleep(300)' "$ready" &
  bystander=$!
  while [[ ! -e $ready ]]; do
    bystander_alive || fail "the bystander process did not start"
    sleep 0.05
  done
}

# Whether it runs (neither gone nor a zombie).
bystander_alive() {
  [[ -r /proc/$bystander/status ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$bystander/status"
}

# $TMPDIR is honoured where the server's user can enter it, as the install,
# topology and HTTPS tests' servers need it too; as root, a private one is not.
open_tmp=$private/open
mkdir -m 0755 "$open_tmp"
expected=$open_tmp
[[ $(id -u) -ne 0 ]] || expected=/tmp
[[ $(TMPDIR=$open_tmp bash "$runtime_script" base) == "$expected" ]] ||
  fail "TMPDIR=$open_tmp (under a private directory) did not give $expected"
chmod 0755 "$private"
[[ $(TMPDIR=$open_tmp bash "$runtime_script" base) == "$open_tmp" ]] ||
  fail "TMPDIR=$open_tmp (open to others) was not honoured"
chmod 0700 "$private"

"$cmake" -S "$source_dir" -B "$build" >"$private/configure.log" 2>&1 ||
  { cat "$private/configure.log"; exit 1; }
[[ $runtime != "$private"/* ]] || fail "the runtime directory $runtime is inside the private tree"

fixture start || fail "the fixture of a private, deep build tree did not start"
serves || fail "the fixture's server does not answer its unprivileged user"
fixture stop || fail "the fixture of a private, deep build tree did not stop"
[[ ! -e $runtime ]] || fail "the stopped fixture left $runtime"

# A run that died: its server killed, its pid given to another process.
fixture start || fail "the fixture did not start a second time"
server=$(head -n 1 "$runtime/postgres/data/postmaster.pid")
kill -KILL "$server"
while kill -0 "$server" 2>/dev/null; do sleep 0.05; done
start_bystander
sed -i "1s/.*/$bystander/" "$runtime/postgres/data/postmaster.pid"
fixture start || fail "the fixture did not start over a stale runtime directory"
bystander_alive || fail "the fixture's start signalled the process a stale pid file named"
serves || fail "the fixture's server does not answer after a stale runtime directory"
fixture stop || fail "the fixture did not stop after a stale runtime directory"
bystander_alive || fail "the fixture's stop signalled another process"

if [[ $(id -u) -eq 0 ]]; then
  # A runtime directory that someone else made first (owner, mode), holding
  # a pid file that names a live process.
  for made in "nobody 755" "root 777"; do
    read -r owner mode <<<"$made"
    rm -rf "$runtime"
    mkdir -p "$runtime/postgres/data"
    echo "$bystander" >"$runtime/postgres/data/postmaster.pid"
    chown "$owner" "$runtime"
    chmod "$mode" "$runtime"
    ! fixture start || fail "the fixture started in a runtime directory of $owner, mode $mode"
    grep -q "$runtime.*not used" "$log" || fail "the refusal does not say why"
    ! fixture stop || fail "the fixture's stop used a runtime directory of $owner, mode $mode"
    bystander_alive || fail "the fixture signalled a process named in someone else's directory"
    [[ -f $runtime/postgres/data/postmaster.pid ]] ||
      fail "the fixture removed files from someone else's directory"
  done
fi
echo "the fixture of a private, deep build tree ran; stale and foreign runtime directories were handled"
