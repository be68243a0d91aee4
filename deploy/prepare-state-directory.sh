#!/usr/bin/env bash
# Readies tally's working directory before each start of the service (the
# unit's ExecStartPre, run in /var/lib/tally as the service's user):
#
# - ./frontend becomes a link to the installed front end, SHARE/frontend, so
#   that a new install is served from the next start on and the directory
#   holds nothing but data. A real directory there is the operator's own
#   front end and is left alone.
# - ./database/data.db is made from SHARE/schema.sql, without rows, when it
#   does not exist (make-database.sh, beside this script, never touches an
#   existing one). Not when TALLY_DATABASE_URL names a PostgreSQL server:
#   then the service opens no file.
#
#   prepare-state-directory SHARE
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: $0 SHARE (the installed share/tally directory)" >&2
  exit 2
fi
share=$1

if [[ -d frontend && ! -L frontend ]]; then
  echo "frontend is a directory of its own: served as it is, not $share/frontend"
else
  ln -sfnT "$share/frontend" frontend
fi

if [[ -z "${TALLY_DATABASE_URL:-}" ]]; then
  "$(dirname "$0")/make-database" database/data.db "$share/schema.sql"
fi
