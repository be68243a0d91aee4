#!/usr/bin/env bash
# Runs the browser tests of the front end. Installs what they need when it is
# missing: Node.js and npm, Debian's chromium and chromium-driver (with apt,
# through sudo when not root), and the npm packages pinned in package-lock.json.
# The tests start build/tally themselves (TALLY_BINARY names another binary) on
# its fixed port 8080, so they run one at a time, and port 8080 must be theirs:
# as root they run in a network namespace of their own (loopback only), as the
# black-box tests do, so that other runs on the machine cannot take it; without
# root they take the machine's port in turn with the black-box tests, by the
# lock those hold (tests/blackbox/main.cc).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
exec </dev/null

as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  else
    sudo "$@"
  fi
}

apt_updated=no
apt_install() {
  echo "installing $* with apt"
  if [[ $apt_updated == no ]]; then
    as_root apt-get update -q
    apt_updated=yes
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@"
}

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  apt_install nodejs npm
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
if (( node_major < 20 )); then
  echo "the browser tests need Node.js 20 or later; this is $(node --version)" >&2
  exit 1
fi

if [[ -z ${TALLY_CHROMIUM:-} ]] && ! { command -v chromium && command -v chromedriver; } >/dev/null; then
  apt_install chromium chromium-driver
fi

if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi

tests=(node --test --test-concurrency=1 --test-timeout=120000 ./*.test.js)
if [[ $(id -u) -eq 0 ]] && unshare --net true 2>/dev/null; then
  exec unshare --net -- sh -c 'ip link set lo up 2>/dev/null || ifconfig lo up; exec "$@"' sh \
    "${tests[@]}"
fi
# Opened for reading, and created only when missing: another user's file in
# /tmp refuses O_CREAT (fs.protected_regular).
port_lock=/tmp/tally-blackbox-port-8080.lock
[[ -e $port_lock ]] || (set -o noclobber; : >"$port_lock") 2>/dev/null || true
exec 9<"$port_lock"
flock 9
exec "${tests[@]}"
