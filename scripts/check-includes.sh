#!/usr/bin/env bash
# Checks that every file under src/ includes only headers of its own room or
# of the rooms below it. The rooms, each with the rooms it may include:
#
#   text                                  (nothing of the project's)
#   password         text
#   store            text
#   store/sqlite     text store, and SQLite's <sqlite3.h>
#   store/postgres   text store, and libpq's <libpq-fe.h>
#   frame/console    text
#   frame/http       text console
#   frame/json       text console http
#   frame/log        text console http
#   frame/page       text console http
#   frame/files      text console http
#   frame/server     text and every frame room
#   tools            text password, the store and both its engines, and
#                    <sqlite3.h> (the backup copies a file page by page)
#   app              everything but tools and the engines' own headers
#
# The frame, the store and the password room never include one another; the
# engine-neutral store includes neither engine, nor the engines each other;
# json, log, page and files sit side by side and include none of one another.
# A header of the project counts in either spelling, "store/pool.h" or
# <store/pool.h>. Prints one line per backwards include and exits 1 when
# there is any.
#
# usage: check-includes.sh [SOURCE_DIR]   (default: the project's src/)
set -euo pipefail
source_dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}

frame_rooms="frame/console frame/http frame/json frame/log frame/page frame/files frame/server"
declare -A allowed=(
  [text]=""
  [password]="text"
  [store]="text"
  [store/sqlite]="text store sqlite3"
  [store/postgres]="text store libpq"
  [frame/console]="text"
  [frame/http]="text frame/console"
  [frame/json]="text frame/console frame/http"
  [frame/log]="text frame/console frame/http"
  [frame/page]="text frame/console frame/http"
  [frame/files]="text frame/console frame/http"
  [frame/server]="text $frame_rooms"
  [tools]="text password store store/sqlite store/postgres sqlite3"
  [app]="text password store store/sqlite store/postgres $frame_rooms"
)

# The first directory of every project header: an include that starts with
# one of them is the project's, in quotes or in angle brackets.
project_roots="text password store frame tools app"

# The room of a path relative to src/: "frame/http" for frame/http/router.h,
# "store" for store/pool.h, "store/sqlite" for store/sqlite/connection.h.
room_of() {
  case $1 in
    frame/*/* | store/*/*) echo "${1%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

# The room an included header belongs to, or nothing for a header that is
# neither the project's nor an engine's (the standard library, Boost).
included_room() {
  case $1 in
    sqlite3.h) echo sqlite3 ;;
    libpq-fe.h) echo libpq ;;
    */*) [[ " $project_roots " == *" ${1%%/*} "* ]] && room_of "$1" ;;
  esac
  return 0
}

# Every header that `file` includes, one per line, without its delimiters.
includes_of() {
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\([^">]*\)[">].*/\1/p' "$1"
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
  while IFS= read -r header; do
    target=$(included_room "$header")
    [[ -z $target || $target == "$room" ]] && continue
    if [[ " ${allowed[$room]} " != *" $target "* ]]; then
      echo "$file: includes $header, from $target, which $room may not include"
      status=1
    fi
  done < <(includes_of "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cc' \) | sed 's|^\./||' | sort)
exit $status
