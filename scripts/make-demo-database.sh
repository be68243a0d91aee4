#!/usr/bin/env bash
# Makes the demo database at the given path from database/schema.sql and
# database/demo.sql, unless a file is already there. The service itself never
# creates a table. The file is switched to write-ahead logging, so that
# readers and one writer proceed together.
set -euo pipefail
target=${1:-database/data.db}
[[ -e "$target" ]] && exit 0
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$(dirname "$target")"
tmp="$target.new"
rm -f "$tmp"
{
  echo "PRAGMA journal_mode=WAL;"
  cat "$here/database/schema.sql" "$here/database/demo.sql"
} | sqlite3 "$tmp" >/dev/null
mv "$tmp" "$target"
echo "made $target"
