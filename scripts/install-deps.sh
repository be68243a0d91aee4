#!/usr/bin/env bash
# Installs the Debian packages that tally needs, and only those that are
# missing, so a second run costs a dpkg query and nothing more.
#
#   install-deps.sh compiler [PACKAGE ...]  a compiler and cmake, all that
#                                           SQLite's build needs
#   install-deps.sh service [PACKAGE ...]   what building and running it needs
#   install-deps.sh test [PACKAGE ...]      that and what its tests need
#
# Further packages named are installed too (make bench and make fuzz do so).
#
# The service: SQLite itself is built in from third_party/; Debian's tool
# makes the demo database. libgoogle-perftools-dev brings tcmalloc_minimal,
# which the service links outside sanitizer builds; libpq-dev is PostgreSQL's
# client library, which the store links. The build tree is configured with
# its tests, so GoogleTest and Debian's libsqlite3-dev (the black-box tests'
# fixtures) are named here too: both are small.
#
# The tests: postgresql is the server that they start in a directory of
# their own (scripts/postgres-server.sh) and that `make run-postgres` uses;
# pgbouncer the pooler that they put in front of it (scripts/pgbouncer.sh).
# Debian's pgbouncer package enables a service of its own on port 6432 and
# starts it where an init system runs; nothing here uses that one.
# nodejs runs the front end's unit tests. nginx and iproute2 (ip, ss) serve
# the topology test: its balancer, and its hosts in network namespaces; they
# and openssl, which makes its self-signed certificate, serve the HTTPS test
# of deploy/nginx.conf. systemd brings systemd-analyze, with which the tests
# check the installed unit (it needs no running systemd). python3 runs those
# tests. The browser tests install chromium themselves (tests/browser/run.sh).
set -euo pipefail

compiler_packages=(g++ cmake make)
service_packages=(
  "${compiler_packages[@]}" pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  libsqlite3-dev sqlite3
  libcrypt-dev libutf8proc-dev libgoogle-perftools-dev libpq-dev
  libgtest-dev
)
test_packages=(
  postgresql pgbouncer
  nodejs
  nginx iproute2 openssl
  systemd python3
)

case "${1:-}" in
  compiler) packages=("${compiler_packages[@]}") ;;
  service) packages=("${service_packages[@]}") ;;
  test) packages=("${service_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 compiler|service|test [PACKAGE ...]" >&2
    exit 2
    ;;
esac
shift
packages+=("$@")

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
