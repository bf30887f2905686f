#!/usr/bin/env bash
# What the pool does under one steady cell: runs the server binary $1 with its metrics
# listener against the benchmark's database (loaded by an earlier bench/run.sh), drives
# scenario $2 at $3 connections for $4 seconds after a 3 s warm-up, and prints req/s, p99 and
# what the pool counted during the timed part: lookups that waited in line, their mean wait,
# connections opened.
#   bench/pool_probe.sh BIN SCENARIO CONNECTIONS SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
source bench/common.sh
BIN=$1 SCENARIO=$2 C=$3 SECONDS_=$4
PORT=${BENCH_PORT:-2399} METRICS=${BENCH_METRICS_PORT:-2396}
DIR=$(mktemp -d)
PID=
trap '[[ -n $PID ]] && kill $PID 2>/dev/null; wait 2>/dev/null; rm -rf "$DIR"' EXIT
export MAIN_DB_USER=${MAIN_DB_USER:-tallirow} MAIN_DB_PASSWORD=${MAIN_DB_PASSWORD:-tallirow}
export BENCH_API_KEY=bench-api-key BENCH_POOL=${BENCH_POOL:-10000} BENCH_USERS=10000
export BENCH_THREADS=2 BENCH_CONNECTIONS=$C
bench_server_env "$DIR/.env" "${PROBE_DRIVER:-postgres}" "${PROBE_DB_PORT:-5432}" \
  "${BENCH_DB_NAME:-tallirow_bench}" "$PORT" false "127.0.0.1:$METRICS"
bench_start_server "$DIR" "$BIN" "$PORT"
PID=$BENCH_SERVER_PID
scrape() {
  curl -fsS "http://127.0.0.1:$METRICS/metrics" | awk '
    /^tallirow_db_pool_wait_seconds_count/ {w=$2} /^tallirow_db_pool_wait_seconds_sum/ {s=$2}
    /^tallirow_db_connections_opened_total/ {o=$2} END {print w+0, s+0, o+0}'
}
wrk -t2 -c"$C" -d3s -s "bench/wrk/$SCENARIO.lua" "http://127.0.0.1:$PORT" >/dev/null
read -r w0 s0 o0 < <(scrape)
wrk -t2 -c"$C" -d"${SECONDS_}s" --timeout 10s --latency -s "bench/wrk/$SCENARIO.lua" \
  "http://127.0.0.1:$PORT" >"$DIR/wrk.txt"
read -r w1 s1 o1 < <(scrape)
rps=$(awk '/^Requests\/sec/ {print $2}' "$DIR/wrk.txt")
p99=$(awk '$1 == "99%" {print $2}' "$DIR/wrk.txt")
awk -v rps="$rps" -v p99="$p99" -v w=$((${w1%.*} - ${w0%.*})) -v s="$(echo "$s1 - $s0" | bc -l)" \
  -v o=$((${o1%.*} - ${o0%.*})) -v c="$C" -v sc="$SCENARIO" 'BEGIN {
  printf "%s c=%d: %s req/s, p99 %s, waited in line %d (mean %.2f ms), connections opened %d\n",
    sc, c, rps, p99, w, w ? s * 1000 / w : 0, o }'
