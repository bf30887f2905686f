#!/usr/bin/env bash
# Measures the server against the ceiling of the same work, side by side in one run:
# pgbench with the server's own statements for the database routes (on MariaDB
# bench/mariadb_loop.c, a Connector/C client running the server's MariaDB statements), nginx
# serving the same bytes for the index, and a bare bcrypt loop for login. Writes a table of
# requests per second, p50/p99/p99.9 latency (the ceiling's too, where it has one), errors,
# the server's peak RSS and the ratio to the ceiling.
#
#   bench/run.sh [--smoke] [--mariadb] [--pooler] [--metrics] [--runs N] [--duration SECONDS]
#                [--connections "1 8 32 64"] [--scenarios "index accounts ..."] [--write-doc]
#   bench/run.sh --galera [--runs N] [--duration SECONDS]
#
# --smoke: 10k rows, one run of 2 s at 8 connections per scenario (for CI).
# --mariadb: also runs the server's scenarios on MariaDB, each with its ceiling: for the
#            database routes bench/mariadb_loop.c (one thread and connection per client, the
#            statements prepared, parameters bound, drawn as the pgbench scripts draw them).
# --pooler: also the transaction-pooler cells: accounts and vote at 8, 32 and 64 connections
#           through PgBouncer in transaction mode against the direct connection, cell by
#           cell, and a cold start (server just started) of 64 connections of accounts.
# --metrics: also the metrics cells: index and accounts on a server with the metrics listener
#   off and on (scraped every second), the two alternating run by run.
# --write-doc: puts the table into docs/performance.md.
# --galera: only the vote on a three-node Galera cluster through haproxy (scripts/galera.sh)
#           against a single MariaDB server with the nodes' InnoDB settings (both started by
#           the run), cell by cell at 8 and 32 connections, with
#           the retries per 1,000 votes; prints its own table (galera.md in the run's folder).
# BENCH_BIN=path measures that binary instead of building the Release one.
# Uses its own database, tallirow_bench, on the local PostgreSQL (and MariaDB). Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=bench/common.sh
source bench/common.sh

ARGS="$*"
RUNS=3
DURATION=5
CONNECTIONS="1 8 32 64"
SCENARIOS="index accounts vote dashboard users users_search alat login"
SCALE_SCENARIOS="accounts vote"
POOL=1000000
SMALL_POOL=10000
USERS=10000
ALAT=10000
MARIADB=0
POOLER=0
POOLER_SCENARIOS="accounts vote"
METRICS=0
METRICS_SCENARIOS="index accounts"
POOLER_CONNECTIONS="8 32 64"
COLD_SECONDS=10
WRITE_DOC=0
SMOKE=0
GALERA=0
GALERA_CONNECTIONS="8 32"
GALERA_POOL=100000
while (($#)); do
  case "$1" in
    --smoke) SMOKE=1 RUNS=1 DURATION=2 CONNECTIONS=8 POOL=10000 ;;
    --mariadb) MARIADB=1 ;;
    --pooler) POOLER=1 ;;
    --galera) GALERA=1 ;;
    --metrics) METRICS=1 ;;
    --runs) RUNS=$2 && shift ;;
    --duration) DURATION=$2 && shift ;;
    --connections) CONNECTIONS=$2 && shift ;;
    --scenarios) SCENARIOS=$2 && shift ;;
    --write-doc) WRITE_DOC=1 ;;
    *) echo "usage: bench/run.sh [--smoke] [--mariadb] [--pooler] [--metrics] [--runs N] [--duration S]" \
      "[--connections LIST] [--scenarios LIST] [--write-doc]" >&2 && exit 2 ;;
  esac
  shift
done

BUILD=${BENCH_BUILD:-build/bench}
BIN=${BENCH_BIN:-$ROOT/$BUILD/tallirow}
OUT=$ROOT/$BUILD/results/$(date +%Y%m%d-%H%M%S)
PORT=${BENCH_PORT:-2399}
NGINX_PORT=${BENCH_NGINX_PORT:-2398}
PGBOUNCER_PORT=${BENCH_PGBOUNCER_PORT:-2397}
METRICS_PORT=${BENCH_METRICS_PORT:-2396}
DB_NAME=${BENCH_DB_NAME:-tallirow_bench}
export MAIN_DB_USER=${MAIN_DB_USER:-tallirow} MAIN_DB_PASSWORD=${MAIN_DB_PASSWORD:-tallirow}
export PGPASSWORD=$MAIN_DB_PASSWORD BENCH_API_KEY=bench-api-key BENCH_USERS=$USERS
# Fresh pool accounts set aside for one vote run: more than the server or pgbench can use.
VOTE_RATE_CAP=8000

log() { echo "== $(date +%T) $*" >&2; }

./bench/install-deps.sh
if [[ -z ${BENCH_BIN:-} ]]; then
  log "building $BUILD (Release)"
  # g++ 12 reports a false -Wrestrict at -O3 in string concatenation; it is no error here.
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTALLIROW_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target tallirow >/dev/null
fi
mkdir -p "$BUILD"
gcc -O2 -o "$BUILD/bcrypt_loop" bench/bcrypt_loop.c -lcrypt -lpthread
# shellcheck disable=SC2046 # mariadb_config prints the flags as several words
gcc -O2 -o "$BUILD/mariadb_loop" bench/mariadb_loop.c $(mariadb_config --cflags --libs) -lpthread
mkdir -p "$OUT/server" "$OUT/nginx" "$OUT/raw"
{
  echo "command: bench/run.sh $ARGS"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "binary: ${BENCH_BIN:-$BUILD/tallirow (Release)}"
  echo "commit: $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo ' (with local changes)')"
  echo "cpu: $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) cores"
  echo "memory: $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "kernel: $(uname -r)"
  echo "postgresql: $(psql --version | awk '{ print $3 }')"
  echo "tools: wrk $(dpkg-query -W -f='${Version}' wrk), nginx $(dpkg-query -W -f='${Version}' nginx-light), pgbench $(pgbench --version | awk '{ print $3 }')"
  echo "load_start: $(cut -d' ' -f1-3 /proc/loadavg)"
  if ((MARIADB)); then
    echo "mariadb: $(mariadbd --version | awk '{ print $3 }')," \
      "Connector/C $(dpkg-query -W -f='${Version}' libmariadb3)"
  fi
  echo "settings: $RUNS runs of ${DURATION}s per scenario and connection count"
} >"$OUT/meta.txt"
RESULTS=$OUT/results.tsv
printf 'variant\tscenario\tconnections\trun\tside\trps\tp50_ms\tp99_ms\tp999_ms\terrors\tpeak_rss_kib\n' \
  >"$RESULTS"

# --- databases ----------------------------------------------------------------------------

KIND=postgres
psql_bench() {
  psql -X -q -h 127.0.0.1 -U "$MAIN_DB_USER" -d "$DB_NAME" -v ON_ERROR_STOP=1 "$@"
}
MARIADB_PORT=3306
mariadb_bench() {
  mariadb -h 127.0.0.1 -P "$MARIADB_PORT" --protocol=tcp -u"$MAIN_DB_USER" -p"$MAIN_DB_PASSWORD" \
    "$DB_NAME" "$@"
}

# The server's .env: driver $1 at port $2; $3 "true" behind a transaction pooler; $4 the
# metrics listener's address (none when empty).
write_env() {
  bench_server_env "$OUT/server/.env" "$1" "$2" "$DB_NAME" "$PORT" "${3:-false}" "${4:-}"
}

# Creates the schema and the rows of one variant (pool accounts $1).
load_data() {
  local pool=$1
  log "loading $KIND data: $pool pool accounts, $USERS users, $ALAT equipment rows"
  if [[ $KIND == postgres ]]; then
    psql_bench -f bench/data/postgres.sql -v pool="$pool" -v users="$USERS" -v alat="$ALAT"
  else
    sed -e "s/@POOL@/$pool/" -e "s/@USERS@/$USERS/" -e "s/@ALAT@/$ALAT/" bench/data/mariadb.sql |
      mariadb_bench >/dev/null
  fi
  # Start measuring with the load's dirty pages written, not while the checkpointer is busy.
  [[ $KIND == postgres ]] && (cd / && runuser -u postgres -- psql -X -q -c CHECKPOINT)
  VOTE_CURSOR=1
  CURRENT_POOL=$pool
}

prepare_database() {
  if [[ $KIND == postgres ]]; then
    ./scripts/db.sh start postgres
    ./scripts/db.sh reset postgres "$DB_NAME" >/dev/null
    psql_bench -f bench/data/level_postgres.sql
    write_env postgres 5432
  else
    ./scripts/db.sh start mariadb
    ./scripts/db.sh reset mysql "$DB_NAME" >/dev/null
    write_env mysql 3306
  fi
  (cd "$OUT/server" && "$BIN" migrate 2>>migrate.log)
}

reset_votes() {
  log "making the pool fresh again"
  if [[ $KIND == postgres ]]; then
    psql_bench -f bench/data/reset_votes_postgres.sql
  else
    mariadb_bench <bench/data/reset_votes_mariadb.sql
  fi
  VOTE_CURSOR=1
}

# Sets VOTE_FIRST..VOTE_LAST to fresh accounts for one run of $DURATION seconds.
reserve_votes() {
  local budget=$((DURATION * VOTE_RATE_CAP))
  ((budget > CURRENT_POOL)) && budget=$CURRENT_POOL
  ((VOTE_CURSOR + budget - 1 > CURRENT_POOL)) && reset_votes
  VOTE_FIRST=$VOTE_CURSOR
  VOTE_LAST=$((VOTE_CURSOR + budget - 1))
  VOTE_CURSOR=$((VOTE_LAST + 1))
}

# Fails the run when the stored votes, timing rows, used accounts and tallies disagree.
check_votes() {
  local counts
  if [[ $KIND == postgres ]]; then
    counts=$(psql_bench -At -F ' ' -f bench/data/check_votes.sql)
  else
    counts=$(mariadb_bench -N -B <bench/data/check_votes.sql | tr '\t' ' ')
  fi
  read -r stored logged used tallied <<<"$counts"
  if [[ $stored != "$logged" || $stored != "$used" || $tallied != $((5 * stored)) ]]; then
    echo "vote tables disagree: $counts" >&2
    return 1
  fi
}

# --- the server and nginx -------------------------------------------------------------------

SERVER_PID=""
start_server() {
  if curl -fsS "http://127.0.0.1:$PORT/health" >/dev/null 2>&1; then
    echo "port $PORT is taken by another server; set BENCH_PORT" >&2
    exit 1
  fi
  # The request log keeps only answers other than 200, for finding the cause of errors.
  (cd "$OUT/server" && exec "$BIN" 2>>server.log > >(grep --line-buffered -v ' | 200 | ' \
    >>requests.log)) &
  SERVER_PID=$!
  for _ in $(seq 1 100); do
    kill -0 "$SERVER_PID" 2>/dev/null || break
    curl -fsS "http://127.0.0.1:$PORT/health" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "the server did not start; see $OUT/server/server.log" >&2
  exit 1
}

# Ends the process whose id the variable named $1 holds, if any, and clears it.
stop_process() {
  local -n pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

stop_server() { stop_process SERVER_PID; }

# Waits until the server has finished work left over from the last run (a client that
# closed its connection does not cancel a bcrypt check already running): at most 30 s.
settle() {
  local before after
  for _ in $(seq 1 60); do
    before=$(awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat")
    sleep 0.5
    after=$(awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat")
    ((after - before <= 2)) && return 0
  done
}

# Waits (up to 10 s) until the database has slots for $1 more clients: the server's pool
# keeps the connections beyond its idle limit for a second after a busy cell, and the
# ceiling's 64 clients next to them would find the server full.
await_slots() {
  local wanted=$1 free
  for _ in $(seq 1 40); do
    if [[ $KIND == postgres ]]; then
      free=$(psql_bench -Atc "SELECT current_setting('max_connections')::int
        - current_setting('superuser_reserved_connections')::int
        - (SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend')")
    else
      free=$(mariadb_bench -N -B -e "SELECT @@max_connections
        - (SELECT COUNT(*) FROM information_schema.PROCESSLIST)")
    fi
    ((free >= wanted)) && return 0
    sleep 0.25
  done
}

rss_kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$SERVER_PID/status"; }

NGINX_PID=""
start_nginx() {
  local body
  body=$(curl -fsS "http://127.0.0.1:$PORT/api/v1/")
  body=${body//\\/\\\\}
  cat >"$OUT/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $OUT/nginx/nginx.pid;
error_log $OUT/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = /api/v1/ {
      default_type application/json;
      return 200 '${body//\'/\\\'}';
    }
  }
}
CONF
  nginx -c "$OUT/nginx/nginx.conf" -p "$OUT/nginx" &
  NGINX_PID=$!
  for _ in $(seq 1 50); do
    curl -fsS "http://127.0.0.1:$NGINX_PORT/api/v1/" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "nginx did not start; see $OUT/nginx/error.log" >&2
  exit 1
}

stop_nginx() { stop_process NGINX_PID; }

# PgBouncer in transaction mode in front of the benchmark's database, as a stock install runs
# it (no ignore_startup_parameters), with a server pool of 20. It will not run as root.
PGBOUNCER_PID=""
PGBOUNCER_DIR=""
start_pgbouncer() {
  PGBOUNCER_DIR=$(mktemp -d /tmp/tallirow-bench-pgbouncer.XXXXXX)
  chmod 755 "$PGBOUNCER_DIR"
  printf '"%s" "%s"\n' "$MAIN_DB_USER" "$MAIN_DB_PASSWORD" >"$PGBOUNCER_DIR/userlist.txt"
  cat >"$PGBOUNCER_DIR/pgbouncer.ini" <<CONF
[databases]
$DB_NAME = host=127.0.0.1 port=5432 dbname=$DB_NAME
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $PGBOUNCER_PORT
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $PGBOUNCER_DIR/userlist.txt
pool_mode = transaction
default_pool_size = 20
max_db_connections = 20
max_client_conn = 200
CONF
  chmod 600 "$PGBOUNCER_DIR"/*
  chown nobody "$PGBOUNCER_DIR"/*
  runuser -u nobody -- pgbouncer "$PGBOUNCER_DIR/pgbouncer.ini" 2>>"$OUT/pgbouncer.log" &
  PGBOUNCER_PID=$!
  for _ in $(seq 1 50); do
    PGPASSWORD=$MAIN_DB_PASSWORD psql -X -q -h 127.0.0.1 -p "$PGBOUNCER_PORT" -U "$MAIN_DB_USER" \
      -d "$DB_NAME" -c 'SELECT 1' >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "PgBouncer did not start; see $OUT/pgbouncer.log" >&2
  exit 1
}

stop_pgbouncer() {
  stop_process PGBOUNCER_PID
  [[ -z $PGBOUNCER_DIR ]] || rm -rf "$PGBOUNCER_DIR"
}

cleanup() {
  stop_server
  stop_nginx
  stop_pgbouncer
}
trap cleanup EXIT

# --- one measurement ------------------------------------------------------------------------

threads_for() { (($1 < 2)) && echo "$1" || echo 2; }

# Prints "rps p50_ms p99_ms p999_ms errors" from wrk's report (the p99.9 line comes from
# bench/wrk/tail.lua).
parse_wrk() {
  awk '
    function ms(v) {
      if (v ~ /us$/) return v / 1000
      if (v ~ /ms$/) return v + 0
      if (v ~ /s$/ && v !~ /m/) return v * 1000
      if (v ~ /m$/) return v * 60000
      return v
    }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    $1 == "p99.9" { p999 = $2 }
    /Non-2xx or 3xx responses:/ { errors += $NF }
    /Socket errors:/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
    $1 == "Requests/sec:" { rps = $2 }
    END { printf "%s %.3f %.3f %.3f %d\n", rps, p50, p99, p999, errors }
  ' "$1"
}

record() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$RESULTS"; }

# Prints "p50_ms p99_ms p999_ms" (nearest rank) from pgbench's per-transaction logs, the
# files whose names start with $1. Failed and skipped transactions carry no latency.
pgbench_tail() {
  cat "$1".* 2>/dev/null | awk '$3 ~ /^[0-9]+$/ { print $3 }' | sort -n | awk '
    function at(p, i) {
      i = int(NR * p / 100 + 0.999999)
      return v[i < 1 ? 1 : i] / 1000
    }
    { v[NR] = $1 }
    END { if (NR) printf "%.3f %.3f %.3f\n", at(50), at(99), at(99.9) }'
}

# Drives scenario $2 at $3 connections against the server; $1 is the variant, $4 the run.
measure_server() {
  local variant=$1 scenario=$2 c=$3 run=$4 raw
  raw=$OUT/raw/$variant-$scenario-c$c-r$run-server.txt
  export BENCH_THREADS BENCH_CONNECTIONS=$c BENCH_POOL=$CURRENT_POOL
  BENCH_THREADS=$(threads_for "$c")
  [[ $scenario == vote ]] && reserve_votes && export BENCH_VOTE_FIRST=$VOTE_FIRST \
    BENCH_VOTE_LAST=$VOTE_LAST
  settle
  # Three seconds at the same concurrency first, so that the cell measures a pool holding
  # the connections this load needs, not the opening of them, which takes up to a few
  # seconds while the cores are busy (docs/performance.md shows both).
  # The vote warms up with lookups, which leave its fresh accounts fresh.
  if [[ $scenario != index && $scenario != login ]]; then
    local warm=$scenario
    [[ $scenario == vote ]] && warm=accounts
    wrk -t"$BENCH_THREADS" -c"$c" -d3s -s "bench/wrk/$warm.lua" "http://127.0.0.1:$PORT" \
      >/dev/null
  fi
  echo 5 >"/proc/$SERVER_PID/clear_refs"
  wrk -t"$BENCH_THREADS" -c"$c" -d"${DURATION}s" --timeout 10s --latency \
    -s "bench/wrk/$scenario.lua" "http://127.0.0.1:$PORT" >"$raw"
  read -r rps p50 p99 p999 errors < <(parse_wrk "$raw")
  if [[ $scenario == vote ]] && ! check_votes; then errors=$((errors + 1)); fi
  record "$variant" "$scenario" "$c" "$run" server "$rps" "$p50" "$p99" "$p999" "$errors" \
    "$(rss_kib VmHWM)"
  log "$variant $scenario c=$c run $run: server $rps req/s, p99 ${p99} ms," \
    "p99.9 ${p999} ms, errors $errors"
}

# The ceiling of scenario $2 at $3 connections.
measure_ceiling() {
  local variant=$1 scenario=$2 c=$3 run=$4 raw rps errors=0 p50="" p99="" p999=""
  raw=$OUT/raw/$variant-$scenario-c$c-r$run-ceiling.txt
  settle
  case "$scenario" in
    index)
      wrk -t"$(threads_for "$c")" -c"$c" -d"${DURATION}s" --timeout 10s --latency \
        -s bench/wrk/index.lua "http://127.0.0.1:$NGINX_PORT/api/v1/" >"$raw"
      read -r rps p50 p99 p999 errors < <(parse_wrk "$raw")
      ;;
    login)
      read -r rps errors < <("$BUILD/bcrypt_loop" "$(threads_for "$c")" "$DURATION" | tee "$raw")
      ;;
    *)
      await_slots "$c"
      # The vote: each client votes through its own slice of the fresh accounts. When the
      # pool is smaller than a run could use (10k rows), a client that gets ahead of the
      # others would run out of its slice: a fixed number of votes per client then, half
      # the pool.
      local votes=""
      if [[ $scenario == vote ]]; then
        reserve_votes
        local reserved=$((VOTE_LAST - VOTE_FIRST + 1))
        ((reserved < DURATION * VOTE_RATE_CAP)) && votes=$((reserved / 2 / c))
      fi
      local failed
      if [[ $KIND == postgres ]]; then
        local extra=() length=(-T "$DURATION")
        [[ $scenario == vote ]] && extra=(-D first="$VOTE_FIRST" -D clients="$c" -D k=0)
        [[ -n $votes ]] && length=(-t "$votes")
        # Every transaction's latency goes to a log of its own, for the ceiling's tail.
        local logs=$OUT/raw/pglog
        mkdir -p "$logs" && rm -f "$logs"/*
        pgbench -n -M prepared -h 127.0.0.1 -U "$MAIN_DB_USER" -c "$c" -j "$(threads_for "$c")" \
          "${length[@]}" -D pool="$CURRENT_POOL" -D users="$USERS" "${extra[@]}" \
          --log --log-prefix="$logs/tx" -f "bench/pgbench/$scenario.sql" "$DB_NAME" >"$raw" 2>&1 ||
          errors=1
        read -r p50 p99 p999 < <(pgbench_tail "$logs/tx") || true
        rm -f "$logs"/*
        rps=$(awk '/^tps = / { print $3; exit }' "$raw")
        failed=$(awk '/^number of failed transactions:/ { print $5 }' "$raw")
      else
        # It prints "transactions/s p50 p99 p99.9 failed" and its complaints to stderr.
        local extra=()
        [[ $scenario == vote ]] && extra=(first="$VOTE_FIRST" last="$VOTE_LAST")
        [[ -n $votes ]] && extra+=(votes="$votes")
        "$BUILD/mariadb_loop" "$scenario" "$c" "$DURATION" host=127.0.0.1 port="$MARIADB_PORT" \
          db="$DB_NAME" pool="$CURRENT_POOL" users="$USERS" "${extra[@]}" >"$raw" \
          2>>"$OUT/mariadb_loop.log" || errors=1
        read -r rps p50 p99 p999 failed <"$raw" || true
      fi
      errors=$((errors + ${failed:-0}))
      if [[ $scenario == vote ]] && ! check_votes; then errors=$((errors + 1)); fi
      ;;
  esac
  record "$variant" "$scenario" "$c" "$run" ceiling "${rps:-0}" "$p50" "$p99" "$p999" "$errors" ""
  log "$variant $scenario c=$c run $run: ceiling ${rps:-0}/s, p99 ${p99:-–} ms, errors $errors"
}

# Warms the pool and the statement caches, then measures every scenario of the list, each
# cell against its ceiling.
measure_variant() {
  local variant=$1 scenarios=$2
  for scenario in $scenarios; do
    [[ $scenario == vote ]] && reserve_votes && export BENCH_VOTE_FIRST=$VOTE_FIRST \
      BENCH_VOTE_LAST=$VOTE_LAST
    BENCH_THREADS=2 BENCH_CONNECTIONS=64 BENCH_POOL=$CURRENT_POOL wrk -t2 -c64 -d1s \
      -s "bench/wrk/$scenario.lua" "http://127.0.0.1:$PORT" >/dev/null
    settle
  done
  for run in $(seq 1 "$RUNS"); do
    for scenario in $scenarios; do
      for c in $CONNECTIONS; do
        measure_server "$variant" "$scenario" "$c" "$run"
        measure_ceiling "$variant" "$scenario" "$c" "$run"
      done
      # Thousands of votes leave as many dead versions of the 100 artist rows; the next
      # scenario (the dashboard reads them all) would measure them until autovacuum ran.
      if [[ $scenario == vote && $KIND == postgres ]]; then psql_bench -c "VACUUM vote_artist"; fi
    done
  done
}

# The server as variant $1 of the pooler cells: "direct" (its own prepared statements),
# "unnamed" (the pooler setting on, straight to PostgreSQL) or "pgbouncer" (the setting on,
# through PgBouncer).
start_variant() {
  case "$1" in
    direct) write_env postgres 5432 ;;
    unnamed) write_env postgres 5432 true ;;
    pgbouncer) write_env postgres "$PGBOUNCER_PORT" true ;;
  esac
  start_server
}

# Cell by cell, the three variants one after another, each on a server of its own (PostgreSQL's
# connection slots do not hold three servers' idle pools beside pgbench's).
measure_pooler() {
  for run in $(seq 1 "$RUNS"); do
    for scenario in $POOLER_SCENARIOS; do
      for c in $POOLER_CONNECTIONS; do
        for variant in direct unnamed pgbouncer; do
          start_variant "$variant"
          measure_server "pool-$variant" "$scenario" "$c" "$run"
          stop_server
        done
      done
    done
  done
}

# A server just started (its pool holds the one connection opened at start), then 64
# connections of accounts for $COLD_SECONDS, measured from the first request; then the same
# once more, warm.
measure_cold() {
  local variant raw phase
  export BENCH_THREADS=2 BENCH_CONNECTIONS=64 BENCH_POOL=$CURRENT_POOL
  for run in $(seq 1 "$RUNS"); do
    for variant in direct pgbouncer; do
      start_variant "$variant"
      for phase in cold warm; do
        raw=$OUT/raw/$phase-$variant-accounts-c64-r$run-server.txt
        wrk -t2 -c64 -d"${COLD_SECONDS}s" --timeout 10s --latency -s bench/wrk/accounts.lua \
          "http://127.0.0.1:$PORT" >"$raw"
        read -r rps p50 p99 p999 errors < <(parse_wrk "$raw")
        record "$phase-$variant" accounts 64 "$run" server "$rps" "$p50" "$p99" "$p999" \
          "$errors" "$(rss_kib VmHWM)"
        log "$phase $variant accounts c=64 run $run: $rps req/s, p99 ${p99} ms, errors $errors"
      done
      stop_server
    done
  done
}

# Each cell on a server without the metrics listener and on one with it, scraped every second
# as Prometheus would, the two alternating so that the machine's drift touches both alike.
measure_metrics() {
  local scraper=""
  for run in $(seq 1 "$RUNS"); do
    for scenario in $METRICS_SCENARIOS; do
      for c in $CONNECTIONS; do
        for variant in off on; do
          if [[ $variant == on ]]; then
            write_env postgres 5432 false "127.0.0.1:$METRICS_PORT"
          else
            write_env postgres 5432
          fi
          start_server
          if [[ $variant == on ]]; then
            (while sleep 1; do curl -fsS "http://127.0.0.1:$METRICS_PORT/metrics" >/dev/null; done) &
            scraper=$!
          fi
          measure_server "metrics-$variant" "$scenario" "$c" "$run"
          stop_process scraper
          stop_server
        done
      done
    done
  done
  write_env postgres 5432
}

# --- the run --------------------------------------------------------------------------------

label() { ((${1} >= 1000000)) && echo "$((${1} / 1000000))M" || echo "$((${1} / 1000))k"; }

# --- the vote on a Galera cluster -------------------------------------------------------------

# Ports below the kernel's range for outgoing connections (32768 and up), where another
# program's connection could hold one of them at the moment of the start.
GALERA_DIR=/tmp/tallirow-bench-galera
GALERA_PROXY=${BENCH_GALERA_PROXY_PORT:-23060}
export GALERA_SQL_PORTS="23061 23062 23063" GALERA_GCOMM_PORTS="24567 24568 24569"
export GALERA_IST_PORTS="24577 24578 24579" GALERA_SST_PORTS="24444 24445 24446"
SINGLE_DIR=/tmp/tallirow-bench-single
SINGLE_PORT=${BENCH_SINGLE_PORT:-23069}
SINGLE_PID=""

# The single server to compare with: a MariaDB of the run's own with the InnoDB settings of
# the cluster's nodes (scripts/galera.sh), so that the two differ by replication alone; the
# shared server of the tests flushes its log at every commit and serves other work.
start_single_mariadb() {
  rm -rf "$SINGLE_DIR" && install -d -o mysql -g mysql "$SINGLE_DIR"
  cat >"$SINGLE_DIR/my.cnf" <<CNF
[mariadbd]
datadir = $SINGLE_DIR/data
port = $SINGLE_PORT
bind-address = 127.0.0.1
socket = $SINGLE_DIR/mysqld.sock
pid-file = $SINGLE_DIR/mariadbd.own.pid
log-error = $SINGLE_DIR/error.log
skip-name-resolve
max_connections = 200
innodb_buffer_pool_size = 64M
innodb_log_file_size = 32M
innodb_flush_log_at_trx_commit = 0
innodb_autoinc_lock_mode = 2
character-set-server = utf8mb4
CNF
  mariadb-install-db --defaults-file="$SINGLE_DIR/my.cnf" --user=mysql --skip-test-db \
    --auth-root-authentication-method=socket >"$SINGLE_DIR/install.log" 2>&1
  setsid mariadbd --defaults-file="$SINGLE_DIR/my.cnf" --user=mysql >/dev/null 2>&1 </dev/null &
  SINGLE_PID=$!
  for _ in $(seq 1 120); do
    mariadb --no-defaults --socket="$SINGLE_DIR/mysqld.sock" -uroot -e "CREATE USER IF NOT EXISTS
      '$MAIN_DB_USER'@'%' IDENTIFIED BY '$MAIN_DB_PASSWORD'; GRANT ALL ON *.* TO
      '$MAIN_DB_USER'@'%'" 2>/dev/null && return 0
    sleep 0.5
  done
  echo "the single MariaDB did not start; see $SINGLE_DIR/error.log" >&2
  exit 1
}

stop_single_mariadb() {
  stop_process SINGLE_PID
  rm -rf "$SINGLE_DIR"
}

# The benchmark's database on MariaDB at port $1 (the single server or haproxy), migrated
# and loaded with $GALERA_POOL pool accounts.
prepare_mariadb_at() {
  MARIADB_PORT=$1
  mariadb -h 127.0.0.1 -P "$1" --protocol=tcp -u"$MAIN_DB_USER" -p"$MAIN_DB_PASSWORD" \
    -e "DROP DATABASE IF EXISTS $DB_NAME; CREATE DATABASE $DB_NAME CHARACTER SET utf8mb4"
  write_env mysql "$1"
  (cd "$OUT/server" && "$BIN" migrate 2>>migrate.log)
  load_data "$GALERA_POOL"
}

# Prints "requests retries" of the last vote cell: wrk's count and the retry lines the
# server logged meanwhile.
vote_cell_counts() {
  local raw=$1 before=$2 requests after
  requests=$(awk '/requests in/ { print $1; exit }' "$raw")
  after=$(grep -c 'retrying transaction' "$OUT/server/requests.log" || true)
  echo "$requests $((after - before))"
}

# One cell: the vote at $2 connections on side $1 (single or cluster), run $3, on a server
# started for it, after a warm-up of lookups that opens its connections.
galera_cell() {
  local side=$1 c=$2 run=$3 port=$SINGLE_PORT raw before requests retried
  [[ $side == cluster ]] && port=$GALERA_PROXY
  MARIADB_PORT=$port
  CURRENT_POOL=$GALERA_POOL
  reset_votes
  write_env mysql "$port"
  start_server
  export BENCH_THREADS BENCH_CONNECTIONS=$c
  BENCH_THREADS=$(threads_for "$c")
  wrk -t"$BENCH_THREADS" -c"$c" -d2s -s bench/wrk/accounts.lua "http://127.0.0.1:$PORT" >/dev/null
  reserve_votes
  export BENCH_VOTE_FIRST=$VOTE_FIRST BENCH_VOTE_LAST=$VOTE_LAST
  raw=$OUT/raw/galera-$side-vote-c$c-r$run.txt
  before=$(grep -c 'retrying transaction' "$OUT/server/requests.log" || true)
  wrk -t"$BENCH_THREADS" -c"$c" -d"${DURATION}s" --timeout 10s --latency \
    -s bench/wrk/vote.lua "http://127.0.0.1:$PORT" >"$raw"
  read -r rps p50 p99 errors < <(parse_wrk "$raw")
  stop_server
  sleep 0.3  # the log's filter writes what the server wrote last
  read -r requests retried < <(vote_cell_counts "$raw" "$before")
  check_votes || errors=$((errors + 1))
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$side" "$c" "$run" "$rps" "$p50" "$p99" \
    "$errors" "$requests" "$retried" >>"$OUT/galera.tsv"
  log "galera $side vote c=$c run $run: $rps req/s, p99 $p99 ms, errors $errors," \
    "retries $retried in $requests votes"
}

# Both sides loaded first, then cell by cell, the two sides back to back.
measure_galera() {
  local side run c
  KIND=mariadb
  start_single_mariadb
  log "starting the Galera cluster in $GALERA_DIR"
  GALERA_DIR=$GALERA_DIR GALERA_PROXY_PORT=$GALERA_PROXY ./scripts/galera.sh start >&2
  printf 'side\tconnections\trun\trps\tp50_ms\tp99_ms\terrors\trequests\tretries\n' \
    >"$OUT/galera.tsv"
  export BENCH_POOL=$GALERA_POOL
  prepare_mariadb_at "$SINGLE_PORT"
  prepare_mariadb_at "$GALERA_PROXY"
  for run in $(seq 1 "$RUNS"); do
    for c in $GALERA_CONNECTIONS; do
      for side in single cluster; do galera_cell "$side" "$c" "$run"; done
    done
  done
  GALERA_DIR=$GALERA_DIR ./scripts/galera.sh clean
  stop_single_mariadb
  echo "load_end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/meta.txt"
  galera_table >"$OUT/galera.md"
  cat "$OUT/galera.md"
  log "raw output in $OUT"
  ! awk -F'\t' 'NR > 1 && $7 != 0 { bad = 1 } END { exit !bad }' "$OUT/galera.tsv"
}

# Medians per side and connection count, the cluster's ratio to the single server.
galera_table() {
  /usr/bin/python3 - "$OUT/galera.tsv" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
cells = {}
for r in rows:
    cells.setdefault((r["side"], int(r["connections"])), []).append(r)
def med(side, c, key):
    return statistics.median(float(r[key]) for r in cells[(side, c)])
print("| connections | single MariaDB votes/s | cluster via haproxy votes/s | ratio "
      "| cluster p99 ms | retries per 1,000 votes (single / cluster) | errors |")
print("|---|---|---|---|---|---|---|")
for c in sorted({c for _, c in cells}):
    per = {s: 1000 * sum(float(r["retries"]) for r in cells[(s, c)])
              / max(1.0, sum(float(r["requests"]) for r in cells[(s, c)]))
           for s in ("single", "cluster")}
    errors = sum(int(r["errors"]) for s in ("single", "cluster") for r in cells[(s, c)])
    single, cluster = med("single", c, "rps"), med("cluster", c, "rps")
    print(f"| {c} | {single:.0f} | {cluster:.0f} | {cluster / single:.2f} "
          f"| {med('cluster', c, 'p99_ms'):.1f} | {per['single']:.1f} / {per['cluster']:.1f} "
          f"| {errors} |")
PY
}

if ((GALERA)); then
  trap 'cleanup; stop_single_mariadb; GALERA_DIR=$GALERA_DIR ./scripts/galera.sh clean >/dev/null 2>&1 || true' EXIT
  measure_galera
  exit $?
fi

prepare_database
load_data "$POOL"
start_server
echo "idle_rss_kib_start $(rss_kib VmRSS)" >"$OUT/idle.txt"
start_nginx
measure_variant "pg-$(label "$POOL")" "$SCENARIOS"
if ((!SMOKE)); then
  load_data "$SMALL_POOL"
  measure_variant "pg-$(label "$SMALL_POOL")" "$SCALE_SCENARIOS"
fi
# Idle means the pool is back to its idle size: connections beyond 25 close after an idle second.
sleep 3
echo "idle_rss_kib_end $(rss_kib VmRSS)" >>"$OUT/idle.txt"
stop_server
stop_nginx

if ((POOLER)); then
  ((SMOKE)) && POOLER_CONNECTIONS=8 COLD_SECONDS=3
  # On the rows loaded last (10k after the scale cells): every figure here is a ratio
  # between the variants of one cell, or the cold start's own latency.
  start_pgbouncer
  measure_pooler
  measure_cold
  stop_pgbouncer
  write_env postgres 5432
fi

if ((METRICS)); then
  measure_metrics
fi

if ((MARIADB)); then
  KIND=mariadb
  prepare_database
  load_data "$POOL"
  start_server
  start_nginx
  measure_variant "my-$(label "$POOL")" "$SCENARIOS"
  stop_server
  stop_nginx
fi

echo "load_end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/meta.txt"
/usr/bin/python3 bench/report.py "$OUT" >"$OUT/table.md"
if ((WRITE_DOC)); then /usr/bin/python3 bench/report.py "$OUT" --doc docs/performance.md; fi
cat "$OUT/table.md"
log "raw output in $OUT"
if awk -F'\t' 'NR > 1 && $10 != 0 { bad = 1 } END { exit !bad }' "$RESULTS"; then
  echo "errors occurred during the run" >&2
  exit 1
fi
