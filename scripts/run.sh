#!/usr/bin/env bash
# Runs the server on a local PostgreSQL: installs what is missing, builds, starts the
# database, writes a working .env when there is none, migrates and serves on port 2222.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTALLIROW_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target tallirow

DB_USER=${DB_USER:-tallirow} DB_NAME=${DB_NAME:-tallirow} ./scripts/db.sh start postgres

if [[ ! -f .env ]]; then
  # Fresh secrets for this machine; nothing secret is ever committed.
  db_password=$(./scripts/db.sh password postgres)
  cat > .env <<ENV
SERVER_MODE=release
DB_DEBUG_MODE=false
MAIN_DB_DRIVER=postgres
MAIN_DB_HOST=127.0.0.1
MAIN_DB_PORT=5432
MAIN_DB_USER=${DB_USER:-tallirow}
MAIN_DB_PASSWORD=${db_password}
MAIN_DB_NAME=${DB_NAME:-tallirow}
MAIN_DB_IS_PORT=true
MAIN_PORT=2222
MAIN_PATH_PUBLIC=public
MAIN_CLIENT_ORIGIN=http://localhost:2222
TIMEZONE=Asia/Jakarta
JWT_TIME_TO_LIVE=3600
JWT_SECRET=$(openssl rand -hex 32)
API_KEY_POINT=$(openssl rand -hex 16)
GCS_WHERE_FILE_STORED=local
ENV
  chmod 600 .env
  echo "Wrote .env (the API key for the x-api-key header is API_KEY_POINT there)."
fi

./scripts/db.sh level postgres "${DB_NAME:-tallirow}"
"$BUILD/tallirow" migrate
exec "$BUILD/tallirow"
