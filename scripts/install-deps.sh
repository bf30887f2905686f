#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and benchmarking need.
# Idempotent: packages already present are left alone; apt-get update runs only when
# something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates ccache
  libboost1.81-dev libboost-context1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libpq-dev libmariadb-dev
  libhowardhinnant-date-dev tzdata
  libcrypt-dev libssl-dev libmagic-dev libmagic-mgc libcurl4-openssl-dev uuid-runtime
  googletest libgtest-dev
  postgresql postgresql-contrib mariadb-server mariadb-client
  python3 python3-pytest python3-requests python3-psycopg2 python3-pymysql
  python3-jwt python3-bcrypt python3-botocore python3-yaml python3-jsonschema
  clang libclang-rt-14-dev
  pgbouncer nginx-light haproxy prometheus galera-4 mariadb-backup rsync openssl
  patroni python3-etcd etcd-server
  wrk curl iproute2 util-linux
  debhelper lintian man-db systemd adduser
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"
$SUDO apt-get update -qq
# Services (databases, pgbouncer, nginx, haproxy, prometheus) are started by our own scripts
# and tests on their own ports, never by package post-install hooks: a policy that refuses
# every start is in place for the install where the machine has none.
POLICY=/usr/sbin/policy-rc.d
if [[ ! -e $POLICY ]]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
  $SUDO chmod +x "$POLICY"
  trap '$SUDO rm -f "$POLICY"' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
