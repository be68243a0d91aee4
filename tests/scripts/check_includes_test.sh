#!/usr/bin/env bash
# The include check passes on the project's tree, and fails on a small tree
# for each rule it enforces: one backwards include per room, in quotes and in
# angle brackets, and the engines' own headers outside their rooms.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../scripts/check-includes.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" || { echo "FAIL: the project's own tree has a backwards include"; exit 1; }

# Makes a tree whose $1 includes $2, written as it stands in the #include
# ("a/b.h" or <a/b.h>), then expects the check to pass ($3 = pass) or to fail
# naming the file and the header ($3 = fail). A project header is made in the
# tree; an engine's header is not, as it lives outside src/.
expect() {
  local file=$1 include=$2 verdict=$3 tree=$work/tree
  local header=${include:1:${#include}-2}
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  if [[ $header == */* ]]; then
    mkdir -p "$tree/$(dirname "$header")"
    touch "$tree/$header"
  fi
  printf '#include %s\n' "$include" > "$tree/$file"
  if output=$("$check" "$tree"); then
    [[ $verdict == pass ]] || { echo "FAIL: $file including $include passed"; exit 1; }
  else
    [[ $verdict == fail && $output == *"$file: includes $header"* ]] ||
      { echo "FAIL: $file including $include: $output"; exit 1; }
  fi
}

# What each room may include.
expect frame/http/router.cc '"frame/console/console.h"' pass
expect frame/server/service.cc '<frame/files/static_files.h>' pass
expect store/sqlite/connection.cc '"store/connection.h"' pass
expect store/sqlite/connection.cc '<sqlite3.h>' pass
expect store/postgres/connection.cc '<libpq-fe.h>' pass
expect app/init.cc '"store/postgres/connector.h"' pass
expect app/login.cc '"password/password.h"' pass
expect tools/admin/backup.cc '<sqlite3.h>' pass
expect tools/admin/commands.cc '"store/sqlite/connector.h"' pass

# One backwards include per rule.
expect text/quote.cc '"password/password.h"' fail
expect password/password.cc '"store/database.h"' fail
expect password/password.cc '<frame/console/console.h>' fail
expect store/pool.cc '"password/password.h"' fail
expect store/pool.cc '<frame/http/context.h>' fail
expect store/pool.cc '"store/sqlite/connection.h"' fail
expect store/write_queue.cc '<sqlite3.h>' fail
expect store/database.cc '<libpq-fe.h>' fail
expect store/sqlite/connection.cc '"store/postgres/failure.h"' fail
expect store/sqlite/connection.cc '<libpq-fe.h>' fail
expect store/postgres/connection.cc '<store/sqlite/value.h>' fail
expect store/postgres/connection.cc '<sqlite3.h>' fail
expect frame/console/console.cc '"frame/http/context.h"' fail
expect frame/http/connection.cc '"frame/server/service.h"' fail
expect frame/page/page.cc '<frame/json/render.h>' fail
expect frame/json/render.cc '"store/database.h"' fail
expect frame/log/access_log.cc '"password/password.h"' fail
expect app/routes.cc '"tools/admin/commands.h"' fail
expect app/init.cc '<sqlite3.h>' fail
expect tools/admin/users.cc '"app/records.h"' fail
expect tools/admin/users.cc '<frame/json/render.h>' fail
expect tools/admin/export.cc '<libpq-fe.h>' fail

# A room the check does not know is refused, not passed over.
mkdir -p "$work/unknown/widgets" && touch "$work/unknown/widgets/gadget.cc"
if output=$("$check" "$work/unknown"); then
  echo "FAIL: a file of an unknown room passed"; exit 1
fi
[[ $output == *"widgets/gadget.cc: the room widgets is not in the check's list"* ]] ||
  { echo "FAIL: unknown room: $output"; exit 1; }
echo "include check: all cases as expected"
