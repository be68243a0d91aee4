#!/usr/bin/env bash
# The include check passes on the project's tree, and fails on a small tree
# for each kind of backwards include: a lower room including a higher one,
# two side-by-side rooms including each other, the store including the frame.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../scripts/check-includes.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" || { echo "FAIL: the project's own tree has a backwards include"; exit 1; }

# Makes a tree whose $1 includes the header $2, then expects the check to
# pass ($3 = pass) or to fail naming the file ($3 = fail).
expect() {
  local file=$1 header=$2 verdict=$3 tree=$work/tree
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")" "$tree/$(dirname "$header")"
  touch "$tree/$header"
  printf '#include "%s"\n' "$header" > "$tree/$file"
  if output=$("$check" "$tree"); then
    [[ $verdict == pass ]] || { echo "FAIL: $file including $header passed"; exit 1; }
  else
    [[ $verdict == fail && $output == *"$file: includes $header"* ]] ||
      { echo "FAIL: $file including $header: $output"; exit 1; }
  fi
}

expect frame/http/router.cc frame/console/console.h pass
expect frame/server/service.cc frame/files/static_files.h pass
expect app/main.cc store/database.h pass
expect frame/console/console.cc frame/http/context.h fail
expect frame/http/connection.cc frame/server/service.h fail
expect frame/page/page.cc frame/json/render.h fail
expect store/pool.cc frame/http/context.h fail
expect text/quote.cc frame/console/console.h fail
expect frame/json/render.cc store/database.h fail
echo "include check: all cases as expected"
