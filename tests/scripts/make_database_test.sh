#!/usr/bin/env bash
# scripts/make-database.sh leaves nothing but the finished database: a run
# that fails (a statement that cannot run, an SQL file that cannot be read)
# leaves neither TARGET nor its temporary file beside it, and a run that
# succeeds leaves TARGET alone, in WAL mode.
#
# Usage: make_database_test.sh SOURCE_DIR
set -euo pipefail
make_database=$1/scripts/make-database.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

echo "CREATE TABLE kept (x INTEGER);" >"$work/good.sql"
echo "INSERT INTO missing_table VALUES (1);" >"$work/bad.sql"

# Runs the script for a fresh TARGET with the SQL files given; expects it to
# fail ($1 = fail) or succeed ($1 = pass), then that the directory holds
# exactly the files named in $2 (blank-separated, sorted).
expect() {
  local verdict=$1 left=$2 dir=$work/case
  shift 2
  rm -rf "$dir"
  if bash "$make_database" "$dir/data.db" "$@" >"$work/output" 2>&1; then
    [[ $verdict == pass ]] || fail "$* succeeded: $(cat "$work/output")"
  else
    [[ $verdict == fail ]] || fail "$* failed: $(cat "$work/output")"
  fi
  local found
  found=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
  [[ $found == "$left" ]] || fail "$*: the directory holds '$found', expected '$left'"
}

expect fail "" "$work/good.sql" "$work/bad.sql"
expect fail "" "$work/good.sql" "$work/no-such-file.sql"
expect pass "data.db " "$work/good.sql"
[[ $(sqlite3 "$work/case/data.db" "PRAGMA journal_mode") == wal ]] ||
  fail "the database made is not in WAL mode"
echo "make-database.sh: failed runs left nothing, a good one left the database alone"
