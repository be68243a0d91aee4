#!/usr/bin/env bash
# Installs the Debian packages that tally needs to build and test, and only
# those that are missing, so a second run costs a dpkg query and nothing more.
# Further packages named as arguments are installed too (make bench does so).
# SQLite itself is built in from third_party/; Debian's tool and library serve
# the demo database and the black-box tests' fixtures. libgoogle-perftools-dev
# brings tcmalloc_minimal, which the service links outside sanitizer builds.
# nodejs runs the front end's unit tests. postgresql is the server that the
# tests start in a directory of their own (scripts/postgres-server.sh) and that
# `make run-postgres` uses; libpq-dev is its client library, which the store
# and the tests link. nginx and iproute2 (ip, ss) serve the topology test: its
# balancer, and its hosts in network namespaces; they and openssl, which makes
# its self-signed certificate, serve the HTTPS test of deploy/nginx.conf.
# systemd brings systemd-analyze, with which the tests check the installed
# unit (it needs no running systemd). python3 runs those tests.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  libsqlite3-dev sqlite3
  libcrypt-dev libutf8proc-dev libgoogle-perftools-dev
  libgtest-dev
  postgresql libpq-dev
  nodejs
  nginx iproute2 openssl
  systemd python3
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
