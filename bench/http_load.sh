#!/usr/bin/env bash
# Load benchmark: requests per second of tally under wrk on loopback.
#
#   bench/http_load.sh [path] [connections] [seconds]
#
# Starts build/tally in release mode in a temporary directory holding a copy
# of the demo database (with `rows` extra activities, default 20) and runs
# wrk against it. The access log goes to /dev/null.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
path=${1:-/getTasks}
connections=${2:-64}
seconds=${3:-10}
rows=${ROWS:-20}

command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 1; }
[[ -x "$here/build/tally" ]] || make -C "$here" build >/dev/null

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/frontend"
cp -r "$here/frontend/." "$work/frontend/" 2>/dev/null || true
bash "$here/scripts/make-demo-database.sh" "$work/database/data.db" >/dev/null
sqlite3 "$work/database/data.db" \
  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < $rows)
   INSERT INTO activities (name, points) SELECT 'Activity ' || i, i FROM n;"

(cd "$work" && TALLY_MODE=release exec "$here/build/tally" >/dev/null 2>"$work/stderr") &
pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:8080$path" && break
  sleep 0.1
done
echo "GET $path, $connections connections, ${seconds}s, $(sqlite3 "$work/database/data.db" 'select count(*) from activities') activities"
wrk -t"$(( connections < 4 ? connections : 4 ))" -c"$connections" -d"${seconds}s" "http://127.0.0.1:8080$path"
