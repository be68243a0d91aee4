#!/usr/bin/env bash
# Builds SQLite (third_party/sqlite-3.42.0) as a project of its own in TREE,
# configuring it first when needed (up to date, it compiles nothing).
#
#   build-sqlite.sh TREE
#
# The build trees of one compiler share one such tree (TALLY_SQLITE_TREE in
# CMakeLists.txt), and `make run` starts it before the packages are
# installed: its one file takes longer to compile than the rest of the
# service. A lock (TREE.lock) lets one build at a time in: whoever comes
# second waits, then finds it up to date.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 TREE" >&2; exit 2; }
source=$(cd "$(dirname "$0")/../third_party/sqlite-3.42.0" && pwd)
tree=$1
mkdir -p "$tree"
exec 9>"$tree.lock"
flock 9
if [[ ! -f "$tree/CMakeCache.txt" ]]; then
  cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# One file needs no share of a calling make's job slots, whose descriptors
# a build step's commands do not inherit (make would warn of that).
unset MAKEFLAGS MFLAGS
cmake --build "$tree" -- --no-print-directory --quiet
