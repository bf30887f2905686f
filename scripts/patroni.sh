#!/usr/bin/env bash
# A PostgreSQL 15 cluster managed by Patroni on this machine: one etcd member holding the
# leader lock, two or three nodes with synchronous replication and pg_rewind, and haproxy
# sending every connection to the leader by Patroni's REST check. For tests, benchmarks and
# trying failover out. Run as root: the nodes run as postgres.
#
#   scripts/patroni.sh start [DIR]        etcd, the nodes (one bootstraps, the others copy
#                                         it), haproxy; waits until a synchronous standby
#                                         is in place
#   scripts/patroni.sh stop [DIR]         stop haproxy, the nodes and etcd (the data stays)
#   scripts/patroni.sh clean [DIR]        stop, then remove DIR
#   scripts/patroni.sh status [DIR]       each node's role, state and timeline
#   scripts/patroni.sh leader [DIR]       the number of the node that is the leader now
#   scripts/patroni.sh kill-leader [DIR]  SIGKILL the leader's postmaster, as a crash of
#                                         PostgreSQL would; prints the node's number. Its
#                                         Patroni stays up, hands the lock to the synchronous
#                                         standby and brings the node back as a standby
#                                         (pg_rewind when its history diverged)
#   scripts/patroni.sh kill-node N [DIR]  SIGKILL node N's Patroni and postmaster, as a crash
#                                         of its host would (the lock then expires after ttl)
#   scripts/patroni.sh start-node N [DIR] start node N's Patroni again; it joins as a standby
#
# DIR (or PGHA_DIR; default /tmp/tallirow-patroni) holds etcd/, node1.. (patroni.yml,
# data, patroni.log) and haproxy's files. Start is idempotent: a running part is left alone.
# Ports; the node lists have one entry per node, and their length is the number of nodes:
#   PGHA_PG_PORTS    PostgreSQL on 127.0.0.1             default "54331 54332"
#   PGHA_REST_PORTS  Patroni's REST API                  default "8101 8102"
#   PGHA_ETCD_PORTS  etcd's client and peer ports        default "23791 23801"
#   PGHA_PROXY_PORT  haproxy, TCP, to the leader         default 54330
# The application's role and database come from MAIN_DB_USER, MAIN_DB_PASSWORD,
# MAIN_DB_NAME (default tallirow each).
set -euo pipefail
# shellcheck source=scripts/cluster_procs.sh
source "$(dirname "$0")/cluster_procs.sh"

ACTION=${1:-}
NODE=""
read -r -a PG_PORTS <<<"${PGHA_PG_PORTS:-54331 54332}"
read -r -a REST_PORTS <<<"${PGHA_REST_PORTS:-8101 8102}"
read -r -a ETCD_PORTS <<<"${PGHA_ETCD_PORTS:-23791 23801}"
NODES=${#PG_PORTS[@]}
if [[ $ACTION == start-node || $ACTION == kill-node ]]; then
  NODE=${2:-}
  [[ $NODE =~ ^[0-9]+$ ]] && ((NODE >= 1 && NODE <= NODES)) ||
    { echo "patroni.sh: $ACTION needs a node number 1-$NODES" >&2; exit 2; }
  shift
fi
DIR=$(realpath -m "${2:-${PGHA_DIR:-/tmp/tallirow-patroni}}")
PROXY_PORT=${PGHA_PROXY_PORT:-54330}
DB_USER=${MAIN_DB_USER:-tallirow}
DB_PASSWORD=${MAIN_DB_PASSWORD:-tallirow}
DB_NAME=${MAIN_DB_NAME:-tallirow}
PG_BIN=/usr/lib/postgresql/15/bin
# Accounts of the cluster's own; on a machine of tests only.
SUPER_PASSWORD=super-local-only
REPL_PASSWORD=repl-local-only
REWIND_PASSWORD=rewind-local-only


((NODES >= 2 && NODES <= 3)) || die "PGHA_PG_PORTS must list two or three ports"
((${#REST_PORTS[@]} == NODES)) || die "PGHA_REST_PORTS must list $NODES ports"
((${#ETCD_PORTS[@]} == 2)) || die "PGHA_ETCD_PORTS must list the client and the peer port"

node_dir() { echo "$DIR/node$1"; }
patroni_pid() { cat "$(node_dir "$1")/patroni.pid" 2>/dev/null || true; }
postmaster_pid() { head -n 1 "$(node_dir "$1")/data/postmaster.pid" 2>/dev/null || true; }
etcd_pid() { cat "$DIR/etcd.pid" 2>/dev/null || true; }
# The HTTP status of one of node N's REST checks (/primary, /replica, /sync, /health), or 000.
rest() {
  curl -s -o /dev/null -w '%{http_code}' --max-time 2 \
    "http://127.0.0.1:${REST_PORTS[$(($1 - 1))]}/$2" || true
}
nodes() { seq 1 "$NODES"; }

leader() {
  local n
  for n in $(nodes); do
    [[ $(rest "$n" primary) == 200 ]] && { echo "$n"; return 0; }
  done
  return 1
}

start_etcd() {
  alive "$(etcd_pid)" && return 0
  local client=http://127.0.0.1:${ETCD_PORTS[0]} peer=http://127.0.0.1:${ETCD_PORTS[1]} i
  install -d -m 700 "$DIR/etcd"
  setsid etcd --name tallirow --data-dir "$DIR/etcd/data" \
    --listen-client-urls "$client" --advertise-client-urls "$client" \
    --listen-peer-urls "$peer" --initial-advertise-peer-urls "$peer" \
    --initial-cluster "tallirow=$peer" --initial-cluster-state new \
    >>"$DIR/etcd/etcd.log" 2>&1 </dev/null &
  echo $! >"$DIR/etcd.pid"
  for i in $(seq 1 120); do
    alive "$(etcd_pid)" || die "etcd exited during start (see $DIR/etcd/etcd.log)"
    curl -sf --max-time 1 "$client/health" >/dev/null && return 0
    sleep 0.25
  done
  die "etcd is not healthy after 30 s (see $DIR/etcd/etcd.log)"
}

# Failure is noticed within a second: the loop runs every second and a leader that Patroni
# cannot renew (its host gone) loses the lock after ttl. A crashed PostgreSQL on the leader
# is not restarted in place (primary_start_timeout 0): the synchronous standby, which holds
# every acknowledged commit, takes over at once. pg_rewind needs wal_log_hints and
# full_page_writes; a replication slot per standby keeps the WAL it has not received.
write_config() {
  local n=$1 d i=$(($1 - 1))
  d=$(node_dir "$n")
  cat >"$d/patroni.yml" <<EOF
scope: tallirow
name: node$n
restapi:
  listen: 127.0.0.1:${REST_PORTS[$i]}
  connect_address: 127.0.0.1:${REST_PORTS[$i]}
etcd3:
  hosts: 127.0.0.1:${ETCD_PORTS[0]}
bootstrap:
  dcs:
    ttl: 10
    loop_wait: 1
    retry_timeout: 4
    maximum_lag_on_failover: 16777216
    primary_start_timeout: 0
    synchronous_mode: true
    postgresql:
      use_pg_rewind: true
      use_slots: true
      parameters:
        wal_level: replica
        hot_standby: "on"
        wal_log_hints: "on"
        full_page_writes: "on"
        max_connections: 120
        max_wal_senders: 6
        max_replication_slots: 6
        wal_keep_size: 256MB
        shared_buffers: 32MB
  initdb:
    - encoding: UTF8
    - auth-local: trust
    - auth-host: scram-sha-256
postgresql:
  listen: 127.0.0.1:${PG_PORTS[$i]}
  connect_address: 127.0.0.1:${PG_PORTS[$i]}
  data_dir: $d/data
  bin_dir: $PG_BIN
  pgpass: $d/pgpass
  authentication:
    superuser:
      username: postgres
      password: $SUPER_PASSWORD
    replication:
      username: replicator
      password: $REPL_PASSWORD
    rewind:
      username: rewinder
      password: $REWIND_PASSWORD
  parameters:
    unix_socket_directories: $d
  pg_hba:
    - local all all trust
    - host replication replicator 127.0.0.1/32 scram-sha-256
    - host all all 127.0.0.1/32 scram-sha-256
EOF
}

launch_node() {
  local n=$1 d
  d=$(node_dir "$n")
  install -d -o postgres -g postgres -m 700 "$d"
  write_config "$n"
  chown postgres:postgres "$d/patroni.yml"
  # setsid, env and setpriv each exec the next, so the pid is Patroni's own (runuser would
  # stay between as its parent). A clean environment: Patroni takes any PATRONI_* variable as
  # configuration.
  setsid env -i -C "$d" PATH="$PATH" HOME="$d" LC_ALL=C.UTF-8 setpriv --reuid=postgres --regid=postgres --init-groups \
    patroni "$d/patroni.yml" >>"$d/patroni.log" 2>&1 </dev/null &
  echo $! >"$d/patroni.pid"
}

# Waits until node N answers the REST check CHECK with 200.
wait_rest() {
  local n=$1 check=$2 i
  for i in $(seq 1 600); do
    alive "$(patroni_pid "$n")" || die "node $n's Patroni exited (see $(node_dir "$n")/patroni.log)"
    [[ $(rest "$n" "$check") == 200 ]] && return 0
    sleep 0.2
  done
  die "node $n does not answer /$check after 120 s (see $(node_dir "$n")/patroni.log)"
}

start_node() {
  local n=$1
  alive "$(patroni_pid "$n")" && return 0
  launch_node "$n"
  wait_rest "$n" health
}

node_sql() {
  local n=$1
  shift
  (cd / && runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -h "$(node_dir "$n")" \
    -p "${PG_PORTS[$((n - 1))]}" -U postgres -d postgres "$@")
}

# On the leader; the standbys receive them by replication.
create_accounts() {
  local n=$1
  node_sql "$n" -v user="$DB_USER" -v password="$DB_PASSWORD" <<'EOF'
SELECT format('CREATE ROLE %I LOGIN CREATEDB PASSWORD %L', :'user', :'password')
  WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = :'user') \gexec
EOF
  node_sql "$n" -v user="$DB_USER" -v name="$DB_NAME" <<'EOF'
SELECT format('CREATE DATABASE %I OWNER %I', :'name', :'user')
  WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = :'name') \gexec
EOF
}

wait_sync_standby() {
  local i n
  for i in $(seq 1 600); do
    for n in $(nodes); do
      [[ $(rest "$n" sync) == 200 ]] && return 0
    done
    sleep 0.2
  done
  die "no synchronous standby after 120 s"
}

write_haproxy_cfg() {
  local i servers=""
  for ((i = 0; i < NODES; i++)); do
    servers+="    server node$((i + 1)) 127.0.0.1:${PG_PORTS[$i]} check port ${REST_PORTS[$i]}"$'\n'
  done
  # Only the leader answers /primary with 200. A node that stops being the leader has its
  # connections cut, so no client keeps writing to a standby-to-be.
  cat >"$DIR/haproxy.cfg" <<EOF
global
    maxconn 2000

defaults
    mode tcp
    timeout connect 2s
    timeout client 30m
    timeout server 30m
    retries 2

listen postgres
    bind 127.0.0.1:$PROXY_PORT
    option httpchk GET /primary
    http-check expect status 200
    default-server inter 500ms fall 2 rise 1 on-marked-down shutdown-sessions
$servers
EOF
}




wait_leader() {
  local i n
  for i in $(seq 1 600); do
    n=$(leader) && { echo "$n"; return 0; }
    sleep 0.2
  done
  die "no leader after 120 s (see $DIR/node*/patroni.log)"
}

do_start() {
  local n first
  [[ $(id -u) == 0 ]] || die "run as root (the nodes run as postgres)"
  install -d -m 755 "$DIR"
  runuser -u postgres -- test -x "$DIR" || die "the postgres user cannot reach $DIR"
  start_etcd
  # All at once: a new cluster is bootstrapped by whichever node wins the race and the others
  # copy it; a stopped one is led again by the node that holds every acknowledged commit.
  for n in $(nodes); do alive "$(patroni_pid "$n")" || launch_node "$n"; done
  first=$(wait_leader)
  create_accounts "$first"
  for n in $(nodes); do wait_rest "$n" health; done
  wait_sync_standby
  start_proxy
  do_status
}

do_stop() {
  local n
  stop_pid "$(cat "$DIR/haproxy.pid" 2>/dev/null || true)" 60
  rm -f "$DIR/haproxy.pid"
  # Standbys first, so that none of them takes over from a leader that is only stopping.
  local last
  last=$(leader || echo 1)
  for n in $(nodes); do
    [[ $n == "$last" ]] || stop_pid "$(patroni_pid "$n")" 60
  done
  stop_pid "$(patroni_pid "$last")" 60
  for n in $(nodes); do
    stop_pid "$(postmaster_pid "$n")" 60
    rm -f "$(node_dir "$n")/patroni.pid"
  done
  stop_pid "$(etcd_pid)" 60
  rm -f "$DIR/etcd.pid"
}

do_status() {
  local n pid
  echo "etcd $(alive "$(etcd_pid)" && echo "pid $(etcd_pid) port ${ETCD_PORTS[0]}" || echo down)"
  for n in $(nodes); do
    pid=$(patroni_pid "$n")
    if alive "$pid"; then
      echo "node$n port ${PG_PORTS[$((n - 1))]} $(curl -s --max-time 2 \
        "http://127.0.0.1:${REST_PORTS[$((n - 1))]}/patroni" |
        /usr/bin/python3 -c 'import json, sys
s = json.load(sys.stdin)
print("role", s.get("role"), "state", s.get("state"), "timeline", s.get("timeline"))' \
        2>/dev/null || echo "no answer")"
    else
      echo "node$n down"
    fi
  done
  pid=$(cat "$DIR/haproxy.pid" 2>/dev/null || true)
  if alive "$pid"; then echo "haproxy pid $pid port $PROXY_PORT"; else echo "haproxy down"; fi
}

do_kill_leader() {
  local n pid
  n=$(leader) || die "no node is the leader now"
  pid=$(postmaster_pid "$n")
  alive "$pid" || die "node $n's postmaster is not running"
  kill_pid "$pid"
  echo "$n"
}

case "$ACTION" in
  start) do_start ;;
  stop) do_stop ;;
  clean)
    do_stop
    rm -rf "$DIR"
    ;;
  status) do_status ;;
  leader) leader || die "no node is the leader now" ;;
  kill-leader) do_kill_leader ;;
  kill-node)
    kill_pid "$(patroni_pid "$NODE")"
    kill_pid "$(postmaster_pid "$NODE")"
    ;;
  start-node) start_node "$NODE" ;;
  *) die "usage: patroni.sh start|stop|clean|status|leader|kill-leader [DIR] | start-node|kill-node N [DIR]" ;;
esac
