#!/usr/bin/env bash
# Makes the demo database at the given path (database/data.db by default)
# from database/schema.sql and database/demo.sql, unless a file is already
# there (see make-database.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$here/scripts/make-database.sh" "${1:-database/data.db}" \
  "$here/database/schema.sql" "$here/database/demo.sql"
