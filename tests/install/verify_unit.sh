#!/usr/bin/env bash
# systemd's own check of the installed tally.service: its keys and values,
# the programs its command lines name, and the units it refers to.
# `systemd-analyze verify` loads the unit from the file and needs no running
# systemd, but it checks the commands' paths on this machine, so the tree is
# installed for real under a temporary prefix rather than into a DESTDIR.
# Every complaint fails the test: verify reports unknown keys and values it
# cannot parse, which systemd would ignore, and still exits with status 0.
#
#   verify_unit.sh BUILD_DIR [CMAKE]
# Exits 77 (ctest's skip) where systemd-analyze is missing.
set -euo pipefail
build=$1
cmake=${2:-cmake}
if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: no systemd-analyze (Debian's systemd package)"
  exit 77
fi
prefix=$(mktemp -d /tmp/tally-verify-unit.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/tally.service
complaints=$(systemd-analyze verify --man=no "$unit" 2>&1) || {
  echo "systemd-analyze verify failed:"; echo "$complaints"; exit 1
}
if [[ -n "$complaints" ]]; then
  echo "systemd-analyze verify complains about $unit:"
  echo "$complaints"
  exit 1
fi
echo "systemd-analyze verify: $unit is clean"
