# shellcheck shell=bash
# Sourced by the benchmark scripts.

# The server's .env for a benchmark run.
#   bench_server_env FILE DRIVER DB_PORT DB_NAME HTTP_PORT [POOLER] [METRICS_LISTEN]
# Reads MAIN_DB_USER, MAIN_DB_PASSWORD and BENCH_API_KEY.
bench_server_env() {
  local file=$1 driver=$2 db_port=$3 db_name=$4 port=$5 pooler=${6:-false} metrics=${7:-}
  cat >"$file" <<ENV
SERVER_MODE=release
DB_DEBUG_MODE=false
MAIN_DB_DRIVER=$driver
MAIN_DB_HOST=127.0.0.1
MAIN_DB_PORT=$db_port
MAIN_DB_USER=$MAIN_DB_USER
MAIN_DB_PASSWORD=$MAIN_DB_PASSWORD
MAIN_DB_NAME=$db_name
MAIN_DB_IS_PORT=true
MAIN_DB_TRANSACTION_POOLER=$pooler
MAIN_PORT=$port
MAIN_PATH_PUBLIC=public
MAIN_CLIENT_ORIGIN=http://localhost:$port
TIMEZONE=Asia/Jakarta
JWT_TIME_TO_LIVE=3600
JWT_SECRET=bench-jwt-secret
API_KEY_POINT=$BENCH_API_KEY
GCS_WHERE_FILE_STORED=local
METRICS_LISTEN=$metrics
ENV
}

# Starts the server binary $2 in the folder $1 (which holds its .env) with its output
# dropped, sets BENCH_SERVER_PID and returns once /health answers on port $3.
bench_start_server() {
  local dir=$1 bin port=$3
  bin=$(realpath "$2")
  mkdir -p "$dir/public"
  (cd "$dir" && exec "$bin" >/dev/null 2>&1) &
  BENCH_SERVER_PID=$!
  until curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1; do
    kill -0 "$BENCH_SERVER_PID" 2>/dev/null || { echo "the server did not start" >&2; return 1; }
    sleep 0.1
  done
}
