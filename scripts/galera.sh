#!/usr/bin/env bash
# A three-node MariaDB Galera cluster on this machine, with haproxy in front of it, for tests,
# benchmarks and trying the cluster topology out. Run as root: the nodes run as mysql.
#
#   scripts/galera.sh start [DIR]      bootstrap node 1, join nodes 2 and 3, start haproxy
#   scripts/galera.sh stop [DIR]       stop haproxy and the nodes (the data stays)
#   scripts/galera.sh clean [DIR]      stop, then remove DIR
#   scripts/galera.sh status [DIR]     each node's process, state and cluster size
#   scripts/galera.sh start-node N [DIR]   start node N again; it rejoins the running nodes
#                                          (incremental state transfer when its gap is small)
#   scripts/galera.sh kill-node N [DIR]    SIGKILL node N, as a crash would
#
# DIR (or GALERA_DIR; default /tmp/tallirow-galera) holds node1..node3 (my.cnf, data, log,
# pid) and haproxy's files. Start is idempotent: a running node or haproxy is left alone.
# Ports, each a list of three (one per node) except the proxy's:
#   GALERA_SQL_PORTS   SQL on 127.0.0.1                     default "33061 33062 33063"
#   GALERA_GCOMM_PORTS group communication (replication)    default "45671 45672 45673"
#   GALERA_IST_PORTS   incremental state transfer           default "45681 45682 45683"
#   GALERA_SST_PORTS   full state transfer (rsync daemon)   default "44441 44442 44443"
#   GALERA_PROXY_PORT  haproxy, TCP mode, MySQL health check default 33060
#   GALERA_PROXY_BALANCE  "first" (one node takes every connection, the next one when it
#                      is down) or "roundrobin" (every node takes writes). Default first.
# GALERA_SST is rsync (default) or mariabackup. The application's account and database
# come from MAIN_DB_USER, MAIN_DB_PASSWORD, MAIN_DB_NAME (default tallirow each).
set -euo pipefail
# shellcheck source=scripts/cluster_procs.sh
source "$(dirname "$0")/cluster_procs.sh"

ACTION=${1:-}
NODE=""
if [[ $ACTION == start-node || $ACTION == kill-node ]]; then
  NODE=${2:-}
  [[ $NODE =~ ^[123]$ ]] || { echo "galera.sh: $ACTION needs a node number 1-3" >&2; exit 2; }
  shift
fi
DIR=${2:-${GALERA_DIR:-/tmp/tallirow-galera}}
read -r -a SQL_PORTS <<<"${GALERA_SQL_PORTS:-33061 33062 33063}"
read -r -a GCOMM_PORTS <<<"${GALERA_GCOMM_PORTS:-45671 45672 45673}"
read -r -a IST_PORTS <<<"${GALERA_IST_PORTS:-45681 45682 45683}"
read -r -a SST_PORTS <<<"${GALERA_SST_PORTS:-44441 44442 44443}"
PROXY_PORT=${GALERA_PROXY_PORT:-33060}
BALANCE=${GALERA_PROXY_BALANCE:-first}
SST=${GALERA_SST:-rsync}
DB_USER=${MAIN_DB_USER:-tallirow}
DB_PASSWORD=${MAIN_DB_PASSWORD:-tallirow}
DB_NAME=${MAIN_DB_NAME:-tallirow}
SST_USER=sst
SST_PASSWORD=sst-local-only
LIBGALERA=/usr/lib/galera/libgalera_smm.so


node_dir() { echo "$DIR/node$1"; }
node_pid() { cat "$(node_dir "$1")/mariadbd.pid" 2>/dev/null || true; }
node_alive() { alive "$(node_pid "$1")"; }
node_sql() {
  local n=$1
  shift
  mariadb --no-defaults --protocol=socket --socket="$(node_dir "$n")/mysqld.sock" -uroot \
    --connect-timeout=2 -N -B "$@"
}
node_state() { node_sql "$1" -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2; }
node_size() { node_sql "$1" -e "SHOW STATUS LIKE 'wsrep_cluster_size'" 2>/dev/null | cut -f2; }

# Quotes a value as an SQL string literal and as an identifier.
quote() {
  local s=${1//\\/\\\\}
  printf "'%s'" "${s//\'/\'\'}"
}
ident() { printf '`%s`' "${1//\`/\`\`}"; }

gcomm_address() {
  local list="" p
  for p in "${GCOMM_PORTS[@]}"; do list+="${list:+,}127.0.0.1:$p"; done
  echo "gcomm://$list"
}

# The failure detector is tightened from its WAN-friendly defaults: on one machine a node
# that stops answering for a second is gone, and commits wait until the cluster has
# decided that, so the defaults would stall every write for about five seconds. Flow
# control lets a node fall further behind (256 write sets, not 16) before every node
# pauses its writes: nodes sharing a few cores apply in bursts.
write_cnf() {
  local n=$1 d i=$(($1 - 1))
  d=$(node_dir "$n")
  cat >"$d/my.cnf" <<EOF
[mariadbd]
datadir = $d/data
port = ${SQL_PORTS[$i]}
bind-address = 127.0.0.1
socket = $d/mysqld.sock
pid-file = $d/mariadbd.own.pid
log-error = $d/error.log
skip-name-resolve
max_connections = 200
innodb_buffer_pool_size = 64M
innodb_log_file_size = 32M
innodb_flush_log_at_trx_commit = 0
innodb_autoinc_lock_mode = 2
binlog_format = ROW
default_storage_engine = InnoDB
character-set-server = utf8mb4

[galera]
wsrep_on = ON
wsrep_provider = $LIBGALERA
wsrep_cluster_name = tallirow
wsrep_cluster_address = $(gcomm_address)
wsrep_node_name = node$n
wsrep_node_address = 127.0.0.1:${GCOMM_PORTS[$i]}
wsrep_sst_method = $SST
wsrep_sst_auth = $SST_USER:$SST_PASSWORD
wsrep_sst_receive_address = 127.0.0.1:${SST_PORTS[$i]}
wsrep_slave_threads = 2
wsrep_retry_autocommit = 4
wsrep_provider_options = "gmcast.listen_addr=tcp://127.0.0.1:${GCOMM_PORTS[$i]};ist.recv_addr=127.0.0.1:${IST_PORTS[$i]};gcache.size=64M;gcs.fc_limit=256;gcs.fc_factor=0.9;evs.keepalive_period=PT0.2S;evs.inactive_check_period=PT0.2S;evs.suspect_timeout=PT1S;evs.inactive_timeout=PT2S;evs.install_timeout=PT2S;evs.join_retrans_period=PT0.2S;pc.wait_prim_timeout=PT30S"
EOF
}

init_node() {
  local n=$1 d
  d=$(node_dir "$n")
  install -d -o mysql -g mysql "$d"
  write_cnf "$n"
  chown mysql:mysql "$d/my.cnf"
  # Joiners get their data by state transfer; only the first node needs system tables.
  if [[ $n == 1 && ! -d $d/data/mysql ]]; then
    mariadb-install-db --defaults-file="$d/my.cnf" --user=mysql --skip-test-db \
      --auth-root-authentication-method=socket >"$d/install.log" 2>&1 ||
      die "mariadb-install-db failed for node $n (see $d/install.log)"
  fi
  install -d -o mysql -g mysql "$d/data"
}

# The position a node that was killed last committed, read from its storage engine, so
# that it asks the others for the missing write sets only (incremental state transfer).
recovered_position() {
  local d=$1 line
  [[ -f $d/data/grastate.dat ]] || return 0
  grep -q '^seqno: *-1' "$d/data/grastate.dat" || return 0
  runuser -u mysql -- mariadbd --defaults-file="$d/my.cnf" --wsrep-recover --skip-networking \
    --socket="$d/recover.sock" --log-error="$d/recover.log" >/dev/null 2>&1 || true
  line=$(grep -o 'Recovered position: [^ ]*' "$d/recover.log" | tail -n 1 || true)
  echo "${line#Recovered position: }"
}

launch_node() {
  local n=$1 d args=() position
  d=$(node_dir "$n")
  [[ $n == 1 && $2 == bootstrap ]] && args+=(--wsrep-new-cluster)
  position=$(recovered_position "$d")
  [[ -z $position ]] || args+=("--wsrep-start-position=$position")
  setsid mariadbd --defaults-file="$d/my.cnf" --user=mysql "${args[@]}" \
    >>"$d/stdout.log" 2>&1 </dev/null &
  echo $! >"$d/mariadbd.pid"
}

wait_synced() {
  local n=$1 i
  for i in $(seq 1 240); do
    node_alive "$n" || die "node $n exited during start (see $(node_dir "$n")/error.log)"
    [[ $(node_state "$n") == Synced ]] && return 0
    sleep 0.5
  done
  die "node $n is not synced after 120 s (see $(node_dir "$n")/error.log)"
}

# Accounts on the bootstrapped node; the others receive them by replication.
create_accounts() {
  local user pass sql="" host
  user=$(quote "$DB_USER")
  pass=$(quote "$DB_PASSWORD")
  for host in "'localhost'" "'127.0.0.1'" "'%'"; do
    sql+="CREATE USER IF NOT EXISTS $user@$host IDENTIFIED BY $pass;"
    sql+="GRANT ALL PRIVILEGES ON *.* TO $user@$host;"
  done
  sql+="CREATE USER IF NOT EXISTS 'haproxy'@'127.0.0.1';"
  sql+="CREATE USER IF NOT EXISTS '$SST_USER'@'localhost' IDENTIFIED BY '$SST_PASSWORD';"
  sql+="GRANT RELOAD, PROCESS, LOCK TABLES, BINLOG MONITOR ON *.* TO '$SST_USER'@'localhost';"
  sql+="CREATE DATABASE IF NOT EXISTS $(ident "$DB_NAME") CHARACTER SET utf8mb4;"
  node_sql 1 -e "$sql"
}

any_other_alive() {
  local n
  for n in 1 2 3; do
    [[ $n == "$1" ]] && continue
    node_alive "$n" && return 0
  done
  return 1
}

start_node() {
  local n=$1 mode=join
  node_alive "$n" && return 0
  init_node "$n"
  if ! any_other_alive "$n"; then
    [[ $n == 1 ]] || die "node $n has no running node to join; start the cluster first"
    mode=bootstrap
    # This node's data is the cluster's; a clean stop of another node last does not matter
    # for a cluster of tests.
    [[ ! -f $(node_dir 1)/data/grastate.dat ]] ||
      sed -i 's/^safe_to_bootstrap: 0/safe_to_bootstrap: 1/' "$(node_dir 1)/data/grastate.dat"
  fi
  launch_node "$n" "$mode"
  wait_synced "$n"
}

write_haproxy_cfg() {
  local i servers="" option=""
  [[ $BALANCE == first ]] && option="backup"
  for i in 0 1 2; do
    # In "first" mode nodes 2 and 3 take connections only while node 1 is down. The check
    # is a login: a joining node accepts one shortly before it serves queries (error 1047
    # meanwhile), hence three good checks in a row before a node takes connections again.
    local extra=""
    ((i > 0)) && extra=$option
    servers+="    server node$((i + 1)) 127.0.0.1:${SQL_PORTS[$i]} check inter 300ms fall 2 rise 3 on-marked-down shutdown-sessions $extra"$'\n'
  done
  [[ $BALANCE == first ]] && option="" || option="$BALANCE"
  cat >"$DIR/haproxy.cfg" <<EOF
global
    maxconn 2000

defaults
    mode tcp
    timeout connect 2s
    timeout client 10m
    timeout server 10m
    retries 2
    option redispatch

listen galera
    bind 127.0.0.1:$PROXY_PORT
    option mysql-check user haproxy
    balance ${option:-first}
$servers
EOF
}



do_start() {
  [[ $(id -u) == 0 ]] || die "run as root (the nodes run as mysql)"
  install -d -m 755 "$DIR"
  runuser -u mysql -- test -x "$DIR" || die "the mysql user cannot reach $DIR"
  start_node 1
  create_accounts
  start_node 2
  start_node 3
  start_proxy
  do_status
}

do_stop() {
  local n
  stop_pid "$(cat "$DIR/haproxy.pid" 2>/dev/null || true)"
  rm -f "$DIR/haproxy.pid"
  # The last node to stop is the one a later start may bootstrap from: node 1.
  for n in 3 2 1; do
    stop_pid "$(node_pid "$n")"
    rm -f "$(node_dir "$n")/mariadbd.pid"
  done
}

do_status() {
  local n pid
  for n in 1 2 3; do
    pid=$(node_pid "$n")
    if alive "$pid"; then
      echo "node$n pid $pid port ${SQL_PORTS[$((n - 1))]} state $(node_state "$n") size $(node_size "$n")"
    else
      echo "node$n down"
    fi
  done
  pid=$(cat "$DIR/haproxy.pid" 2>/dev/null || true)
  if alive "$pid"; then echo "haproxy pid $pid port $PROXY_PORT"; else echo "haproxy down"; fi
}

case "$ACTION" in
  start) do_start ;;
  stop) do_stop ;;
  clean)
    do_stop
    rm -rf "$DIR"
    ;;
  status) do_status ;;
  start-node) start_node "$NODE" ;;
  kill-node)
    pid=$(node_pid "$NODE")
    alive "$pid" && kill -KILL "$pid"
    while alive "$pid"; do sleep 0.05; done
    ;;
  *) die "usage: galera.sh start|stop|clean|status [DIR] | start-node|kill-node N [DIR]" ;;
esac
