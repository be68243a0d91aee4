#!/usr/bin/env bash
# scripts/run-postgres.sh with BUILD_DIR an absolute path: it runs
# BUILD_DIR/tally itself, on the database it made, and stops the server when
# that ends. The scripts and the PostgreSQL schema are copied into a scratch
# clone, so that its cluster is made there and not in this source tree; the
# service is a stand-in that records what it was given.
#
# Usage: run_postgres_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
clone=$work/clone
cleanup() {
  bash "$clone/scripts/postgres-server.sh" stop "$clone/database/postgres/cluster" \
    >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [[ -f $work/output ]] && cat "$work/output"
  exit 1
}

# As root the server runs as nobody, who must enter the clone.
chmod 0755 "$work"
mkdir -p "$clone/database/postgres" "$work/build"
cp -r "$source_dir/scripts" "$clone/"
cp "$source_dir"/database/postgres/*.sql "$clone/database/postgres/"

# The stand-in service: the activities of the database it is given, counted.
cat >"$work/build/tally" <<'STAND_IN'
#!/usr/bin/env bash
psql "$TALLY_DATABASE_URL" -XAt -c 'SELECT count(*) FROM activities' >"$(dirname "$0")/ran"
STAND_IN
chmod +x "$work/build/tally"

BUILD_DIR=$work/build bash "$clone/scripts/run-postgres.sh" >"$work/output" 2>&1 ||
  fail "run-postgres.sh with BUILD_DIR=$work/build failed"
[[ -f $work/build/ran ]] || fail "the service in BUILD_DIR did not run"
[[ $(cat "$work/build/ran") -gt 0 ]] ||
  fail "the service did not find the demo activities: $(cat "$work/build/ran")"
[[ -d $clone/database/postgres/cluster/data ]] || fail "the cluster was not made in the clone"
[[ ! -e $clone/database/postgres/cluster/data/postmaster.pid ]] ||
  fail "the server still runs after the service ended"
echo "run-postgres.sh ran the service of an absolute BUILD_DIR on its demo database"
