#!/usr/bin/env bash
# Checks that every file under src/ includes only headers of its own room or
# of the rooms below it. The rooms, each with the rooms it may include:
#
#   text                                  (nothing of the project's)
#   store            text
#   frame/console    text
#   frame/http       text console
#   frame/json       text console http
#   frame/log        text console http
#   frame/page       text console http
#   frame/files      text console http
#   frame/server     text and every frame room
#   app, tools       everything
#
# The frame and the store never include each other; json, log, page and
# files sit side by side and include none of one another. Prints one line
# per backwards include and exits 1 when there is any.
#
# usage: check-includes.sh [SOURCE_DIR]   (default: the project's src/)
set -euo pipefail
source_dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}

declare -A allowed=(
  [text]=""
  [store]="text"
  [frame/console]="text"
  [frame/http]="text frame/console"
  [frame/json]="text frame/console frame/http"
  [frame/log]="text frame/console frame/http"
  [frame/page]="text frame/console frame/http"
  [frame/files]="text frame/console frame/http"
  [frame/server]="text frame/console frame/http frame/json frame/log frame/page frame/files"
  [app]="*"
  [tools]="*"
)

# The room of a path relative to src/: "frame/http" for frame/http/router.h.
room_of() {
  case $1 in
    frame/*/*) echo "${1%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

status=0
cd "$source_dir"
while IFS= read -r file; do
  room=$(room_of "$file")
  if [[ -z ${allowed[$room]+set} ]]; then
    echo "$file: the room $room is not in the check's list"
    status=1
    continue
  fi
  [[ ${allowed[$room]} == "*" ]] && continue
  while IFS= read -r header; do
    target=$(room_of "$header")
    [[ $target == "$room" ]] && continue
    if [[ " ${allowed[$room]} " != *" $target "* ]]; then
      echo "$file: includes $header, from $target, which $room may not include"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cc' \) | sed 's|^\./||' | sort)
exit $status
