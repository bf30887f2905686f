# Process handling shared by the cluster scripts (galera.sh, patroni.sh), sourced by them:
# each keeps its pid files and haproxy's configuration under $DIR and defines
# write_haproxy_cfg.

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

alive() { [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; }

start_proxy() {
  alive "$(cat "$DIR/haproxy.pid" 2>/dev/null || true)" && return 0
  write_haproxy_cfg
  haproxy -c -q -f "$DIR/haproxy.cfg" || die "haproxy rejects $DIR/haproxy.cfg"
  haproxy -D -f "$DIR/haproxy.cfg" -p "$DIR/haproxy.pid" || die "haproxy did not start"
}

# SIGTERM, then SIGKILL once `seconds` (default 30) have passed without an exit.
stop_pid() {
  local pid=$1 seconds=${2:-30} i
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 $((seconds * 4))); do
    alive "$pid" || return 0
    sleep 0.25
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# SIGKILL, as a lost host would end the process, and wait until it is gone.
kill_pid() {
  local pid=$1
  alive "$pid" || return 0
  kill -KILL "$pid"
  while alive "$pid"; do sleep 0.05; done
}
