#!/usr/bin/env bash
# Makes an SQLite database at TARGET from the SQL files given, in that order,
# unless something is at TARGET already: an existing database is never
# touched. The file is switched to write-ahead logging first, so that readers
# and one writer proceed together.
#
#   make-database.sh TARGET FILE.sql...
#
# The database is made under a temporary name beside TARGET and linked into
# place only once sqlite3 has run every statement and closed it, so a crash
# or a failing statement never leaves a half-made file at TARGET; the
# temporary file goes whether the script succeeds or fails. The link (not a
# rename) fails rather than replace a file that appeared meanwhile.
# The service itself never creates a table. Needs Debian's sqlite3 tool.
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 TARGET FILE.sql..." >&2
  exit 2
fi
target=$1
shift
[[ -e "$target" || -L "$target" ]] && exit 0
mkdir -p "$(dirname "$target")"
tmp="$target.new"
remove_tmp() { rm -f "$tmp" "$tmp-journal" "$tmp-wal" "$tmp-shm"; }
remove_tmp
trap remove_tmp EXIT
{
  echo "PRAGMA journal_mode=WAL;"
  cat "$@"
} | sqlite3 -bail "$tmp" >/dev/null
ln -T "$tmp" "$target"
echo "made $target"
