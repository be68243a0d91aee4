#!/usr/bin/env bash
# Runs the built service on PostgreSQL (make run-postgres): starts the private
# server of database/postgres/cluster/ (scripts/postgres-server.sh, which
# makes the cluster the first time; cluster_dir says when it is elsewhere),
# makes its database "tally" from database/postgres/schema.sql and demo.sql
# when it does not exist yet, and runs $BUILD_DIR/tally (build/ by default;
# a relative BUILD_DIR is taken from the clone's top) in the foreground with TALLY_DATABASE_URL naming that database. The server
# stops when the service ends, however it ends (Ctrl-C included); the data
# stays for the next run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-build}
[[ $build_dir == /* ]] || build_dir=$here/$build_dir
server="$here/scripts/postgres-server.sh"

# database/postgres/cluster/, unless the server cannot use it: as root it runs
# as nobody, who cannot enter a clone in a private directory, and the socket's
# path in a deep clone is too long. Then the clone's own directory under the
# temporary directory (scripts/runtime-dir.sh), whose data stays until that is
# cleaned (at boot, on most systems).
cluster_dir() {
  local in_clone="$here/database/postgres/cluster"
  local socket="$in_clone/.s.PGSQL.5432"
  if (( ${#socket} <= 107 )) &&
    { [[ $(id -u) -ne 0 ]] || runuser -u nobody -- test -x "$here/database/postgres"; }; then
    echo "$in_clone"
    return
  fi
  local own
  own=$(bash "$here/scripts/runtime-dir.sh" path "$here")
  bash "$here/scripts/runtime-dir.sh" make "$own"
  echo "$own/cluster"
}
cluster=$(cluster_dir)
[[ $cluster == "$here/"* ]] || echo "the PostgreSQL cluster is in $cluster: the server cannot use one in $here"

# The server's "postgres" database; the service's is "tally" beside it.
admin=$(bash "$server" start "$cluster")
trap 'bash "$server" stop "$cluster"' EXIT
url=${admin/dbname=postgres/dbname=tally}

exists() {
  [[ -n $(psql "$admin" -tA -c "SELECT 1 FROM pg_database WHERE datname = '$1'") ]]
}

# Made under another name and renamed once loaded, so that a load that fails
# leaves no half-made "tally" behind for the next run to take as done.
if ! exists tally; then
  psql "$admin" -q -c "DROP DATABASE IF EXISTS tally_new" -c "CREATE DATABASE tally_new"
  psql "${admin/dbname=postgres/dbname=tally_new}" -q -v ON_ERROR_STOP=1 --single-transaction \
    -f "$here/database/postgres/schema.sql" -f "$here/database/postgres/demo.sql" >/dev/null
  psql "$admin" -q -c "ALTER DATABASE tally_new RENAME TO tally"
  echo "made database tally in $cluster"
fi

TALLY_DATABASE_URL="$url" "$build_dir/tally"
