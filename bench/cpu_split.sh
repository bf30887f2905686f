#!/usr/bin/env bash
# Where the cores go in one steady cell of a read scenario: the server binary $1 under wrk,
# then the ceiling of the same statements (pgbench, or bench/mariadb_loop on MariaDB), each
# recorded with `perf record -a` for $4 seconds in the middle of its run. Prints each one's
# rate and, per request, the CPU time of every program that took at least 1 % of the
# samples (its share of the samples times the cores, over the rate), and how often the
# server's threads were switched out per request. Uses the benchmark's database as an
# earlier bench/run.sh left it (BENCH_POOL pool rows, 10k unless set) and that run's build
# of mariadb_loop. Needs perf (Debian's linux-perf, not installed by the repo's scripts).
# Run as root, on a quiet machine.
#   bench/cpu_split.sh BIN SCENARIO CONNECTIONS SECONDS [postgres|mysql]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
source bench/common.sh
BIN=$1 SCENARIO=$2 C=$3 SECONDS_=$4 DRIVER=${5:-postgres}
command -v perf >/dev/null || { echo "cpu_split.sh: perf is missing (apt-get install linux-perf)" >&2; exit 2; }
case $SCENARIO in
  accounts | dashboard | users | users_search | alat) ;;
  *) echo "cpu_split.sh: read scenarios only (accounts dashboard users users_search alat)" >&2
    exit 2 ;;
esac
PORT=${BENCH_PORT:-2399} DB_NAME=${BENCH_DB_NAME:-tallirow_bench}
export MAIN_DB_USER=${MAIN_DB_USER:-tallirow} MAIN_DB_PASSWORD=${MAIN_DB_PASSWORD:-tallirow}
export PGPASSWORD=$MAIN_DB_PASSWORD BENCH_API_KEY=bench-api-key
export BENCH_POOL=${BENCH_POOL:-10000} BENCH_USERS=10000 BENCH_THREADS=2 BENCH_CONNECTIONS=$C
DB_PORT=5432
[[ $DRIVER == mysql ]] && DB_PORT=3306
CORES=$(nproc)
RUN_SECONDS=$((SECONDS_ + 3))
DIR=$(mktemp -d)
PID=
trap '[[ -n $PID ]] && kill $PID 2>/dev/null; wait 2>/dev/null; rm -rf "$DIR"' EXIT

# Records the whole machine for SECONDS_ seconds, one second after the load started.
record() {
  sleep 1
  perf record -q -F 999 -a -e cpu-clock -o "$DIR/$1.data" -- sleep "$SECONDS_" 2>/dev/null
  perf report -i "$DIR/$1.data" --no-children --sort comm --stdio 2>/dev/null |
    awk '$1 ~ /%$/ { sub(/%/, "", $1); print $2, $1 }' >"$DIR/$1.shares"
}

# Prints one line per program: its CPU per request in µs at rate $2.
split() {
  awk -v rate="$2" -v cores="$CORES" -v what="$1" '
    $2 >= 1 && $1 != "swapper" { line = line sprintf(", %s %.1f", $1, $2 / 100 * cores * 1e6 / rate) }
    $1 == "swapper" { idle = $2 }
    END { printf "%s: %.0f/s; CPU per request (µs)%s; idle %.1f %%\n", what, rate, line, idle }
  ' "$DIR/$1.shares"
}

bench_server_env "$DIR/.env" "$DRIVER" "$DB_PORT" "$DB_NAME" "$PORT"
bench_start_server "$DIR" "$BIN" "$PORT"
PID=$BENCH_SERVER_PID
wrk -t2 -c"$C" -d3s -s "bench/wrk/$SCENARIO.lua" "http://127.0.0.1:$PORT" >/dev/null
wrk -t2 -c"$C" -d"${RUN_SECONDS}s" -s "bench/wrk/$SCENARIO.lua" "http://127.0.0.1:$PORT" \
  >"$DIR/wrk.txt" &
load=$!
switches() { awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }' \
  /proc/"$PID"/task/*/status; }
s0=$(switches)
record server
s1=$(switches)
wait $load
rate=$(awk '/^Requests\/sec/ { print $2 }' "$DIR/wrk.txt")
split server "$rate"
awk -v n=$((s1 - s0)) -v rate="$rate" -v s="$SECONDS_" \
  'BEGIN { printf "server threads switched out %.2f times per request\n", n / (rate * s) }'
kill "$PID"
wait "$PID" 2>/dev/null || true
PID=

if [[ $DRIVER == postgres ]]; then
  pgbench -n -M prepared -h 127.0.0.1 -U "$MAIN_DB_USER" -c "$C" -j 2 -T "$RUN_SECONDS" \
    -D pool="$BENCH_POOL" -D users="$BENCH_USERS" -f "bench/pgbench/$SCENARIO.sql" "$DB_NAME" \
    >"$DIR/ceiling.txt" 2>&1 &
  load=$!
  record ceiling
  wait $load
  rate=$(awk '/^tps/ { print $3 }' "$DIR/ceiling.txt")
else
  build/bench/mariadb_loop "$SCENARIO" "$C" "$RUN_SECONDS" host=127.0.0.1 port="$DB_PORT" \
    db="$DB_NAME" pool="$BENCH_POOL" users="$BENCH_USERS" >"$DIR/ceiling.txt" &
  load=$!
  record ceiling
  wait $load
  rate=$(awk '{ print $1 }' "$DIR/ceiling.txt")
fi
split ceiling "$rate"
