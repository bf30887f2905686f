#!/usr/bin/env bash
# Runs the server on a local PostgreSQL: installs what is missing, builds, starts the
# database, writes a working .env when there is none, migrates and serves on port 2222.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTALLIROW_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target tallirow

if [[ ! -f .env ]]; then
  # Fresh secrets for this machine; nothing secret is ever committed. The role and the
  # database are not the test suite's, so either command may run first on one machine.
  umask 077
  cat > .env <<ENV
SERVER_MODE=release
DB_DEBUG_MODE=false
MAIN_DB_DRIVER=postgres
MAIN_DB_HOST=127.0.0.1
MAIN_DB_PORT=5432
MAIN_DB_USER=tallirow_app
MAIN_DB_PASSWORD=$(openssl rand -hex 16)
MAIN_DB_NAME=tallirow_app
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
  umask 022
  echo "Wrote .env (the key for the x-api-key header is API_KEY_POINT there)."
fi

setting() { grep -m1 "^$1=" .env | cut -d= -f2-; }
export MAIN_DB_USER MAIN_DB_PASSWORD MAIN_DB_NAME
MAIN_DB_USER=$(setting MAIN_DB_USER)
MAIN_DB_PASSWORD=$(setting MAIN_DB_PASSWORD)
MAIN_DB_NAME=$(setting MAIN_DB_NAME)
./scripts/db.sh start postgres

# The level table is read by the service but created by its operators.
PGPASSWORD=$MAIN_DB_PASSWORD psql -X -q -h 127.0.0.1 -U "$MAIN_DB_USER" -d "$MAIN_DB_NAME" \
  -v ON_ERROR_STOP=1 <<'SQL'
CREATE TABLE IF NOT EXISTS level (level_id BIGINT PRIMARY KEY, level_name VARCHAR(255));
INSERT INTO level (level_id, level_name)
VALUES (1, 'Admin'), (2, 'Operator'), (3, 'Viewer')
ON CONFLICT (level_id) DO NOTHING;
SQL

"$BUILD/tallirow" migrate
exec "$BUILD/tallirow"
