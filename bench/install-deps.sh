#!/usr/bin/env bash
# Installs what only the benchmark needs (wrk, nginx, PgBouncer); pgbench, psql, the build
# tools and MariaDB Connector/C (libmariadb-dev, for bench/mariadb_loop.c) come with
# scripts/install-deps.sh. Idempotent. Package scripts do not start nginx or
# PgBouncer: bench/run.sh starts its own on private ports.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
PACKAGES=(wrk nginx-light curl libcrypt-dev pgbouncer)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
