#!/usr/bin/env bash
# A directory of the caller's own under the system's temporary directory,
# for what an unprivileged user must reach: the servers that refuse to run
# as root (PostgreSQL, and nginx in the tests) run as "nobody", who cannot
# enter a build tree or a clone kept in a private directory (mode 0700, as
# root's home or a `mktemp -d` is). A short path, too: a Unix socket's path
# must stay under 108 bytes, however deep the clone is.
#
#   runtime-dir.sh base
#       Prints the temporary directory to use: $TMPDIR when set, unless the
#       caller is root and nobody cannot enter it (a per-user TMPDIR, mode
#       0700, as pam_tmpdir makes one); /tmp otherwise.
#   runtime-dir.sh path KEY
#       Prints BASE/tally-UID-HASH, HASH the first 12 hex digits of the
#       SHA-256 of KEY (a build tree's or a clone's absolute path): one
#       directory per user and build tree, so that two trees on a machine,
#       run at the same time, never share one.
#   runtime-dir.sh make DIR
#       Makes DIR (mode 0755), or accepts the one there when it is a real
#       directory of the caller's own that no one else may write: in a
#       world-writable /tmp anyone may have made it first, and its contents
#       (a pid file, a socket) would then be theirs. As root, also checks
#       that nobody can enter it. Fails with the reason otherwise.
set -euo pipefail

fail() {
  echo "$0: $*" >&2
  exit 1
}

# Whether the unprivileged user can enter `dir` (always, when not root).
nobody_enters() {
  [[ $(id -u) -ne 0 ]] || runuser -u nobody -- test -x "$1" 2>/dev/null
}

base() {
  local tmp=${TMPDIR:-}
  if [[ -n $tmp && -d $tmp ]] && nobody_enters "$tmp"; then
    echo "${tmp%/}"
  else
    echo /tmp
  fi
}

path_for() {
  local hash
  hash=$(printf '%s' "$1" | sha256sum | cut -c1-12)
  echo "$(base)/tally-$(id -u)-$hash"
}

make_dir() {
  local dir=$1 owner mode
  mkdir -m 0755 "$dir" 2>/dev/null || true
  [[ -d $dir && ! -L $dir ]] || fail "$dir is not a directory"
  owner=$(stat -c %u "$dir")
  mode=$(stat -c %a "$dir")
  [[ $owner -eq $(id -u) ]] ||
    fail "$dir belongs to user $(stat -c %U "$dir"), not to $(id -un): not used; remove it, or set TMPDIR"
  (( (8#$mode & 8#022) == 0 )) ||
    fail "$dir may be written by others (mode $mode): not used; remove it, or set TMPDIR"
  nobody_enters "$dir" ||
    fail "the user nobody cannot enter $dir (a directory above it is closed to others): set TMPDIR"
}

case "${1:-}" in
  base) [[ $# -eq 1 ]] && base ;;
  path) [[ $# -eq 2 ]] && path_for "$2" ;;
  make) [[ $# -eq 2 ]] && make_dir "$2" ;;
  *) false ;;
esac || { echo "usage: $0 base | path KEY | make DIR" >&2; exit 2; }
