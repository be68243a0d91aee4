#!/usr/bin/env bash
# systemd's own check of the installed tally.service: its keys and values,
# the programs its command lines name, and the units it refers to; first as
# installed, then with the PostgreSQL drop-in that it ships as an example
# (its commented address line switched on) in tally.service.d beside it,
# where verify reads drop-ins as systemd would from /etc/systemd/system.
# `systemd-analyze verify` loads the unit from the file and needs no running
# systemd, but it checks the commands' paths on this machine, so the tree is
# installed for real under a temporary prefix rather than into a DESTDIR.
# Every complaint fails the test: verify reports unknown keys and values it
# cannot parse, which systemd would ignore, and still exits with status 0.
# The install leaves out its component "settings", the file it would write
# in /etc/default of this machine.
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
"$cmake" --install "$build" --prefix "$prefix" --component tally >/dev/null
unit=$prefix/lib/systemd/system/tally.service

verify() {
  local complaints
  complaints=$(systemd-analyze verify --man=no "$unit" 2>&1) || {
    echo "systemd-analyze verify failed $1:"; echo "$complaints"; exit 1
  }
  if [[ -n "$complaints" ]]; then
    echo "systemd-analyze verify complains about $unit $1:"
    echo "$complaints"
    exit 1
  fi
  echo "systemd-analyze verify: $unit is clean $1"
}

verify "as installed"
mkdir "$unit.d"
sed 's/^#IPAddressAllow=/IPAddressAllow=/' "$prefix/share/tally/tally-postgres.conf" \
  >"$unit.d/postgres.conf"
grep -q '^IPAddressAllow=' "$unit.d/postgres.conf" || {
  echo "tally-postgres.conf has no commented IPAddressAllow= line to switch on"; exit 1
}
verify "with the drop-in tally-postgres.conf"
