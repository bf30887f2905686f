#!/usr/bin/env bash
# Starts, stops and resets the local database servers used for development and tests.
#
#   scripts/db.sh start postgres|mariadb   start the server, create the role and the database
#   scripts/db.sh reset postgres|mariadb NAME   drop and recreate database NAME for the role
#   scripts/db.sh stop  postgres|mariadb
#
# The role and the database come from MAIN_DB_USER, MAIN_DB_PASSWORD and MAIN_DB_NAME
# (default tallirow / tallirow / tallirow). PostgreSQL listens on 127.0.0.1:5432 and MariaDB
# on 127.0.0.1:3306, Debian's stock configuration. Run as root.
set -euo pipefail

DB_USER=${MAIN_DB_USER:-tallirow}
DB_PASSWORD=${MAIN_DB_PASSWORD:-tallirow}
DB_NAME=${MAIN_DB_NAME:-tallirow}
PG_VERSION=15
PG_CLUSTER=main

die() {
  echo "db.sh: $*" >&2
  exit 1
}

usage() {
  die "usage: db.sh start|stop KIND | reset KIND NAME   (KIND: postgres or mariadb)"
}

# Waits up to 60 s for a command to succeed.
wait_for() {
  for _ in $(seq 1 120); do
    if "$@" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# --- PostgreSQL -------------------------------------------------------------------------

pg_psql() {
  (cd / && PGOPTIONS="-c client_min_messages=warning" runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 "$@")
}

pg_start() {
  if ! pg_lsclusters -h "$PG_VERSION" "$PG_CLUSTER" 2>/dev/null | grep -q .; then
    pg_createcluster "$PG_VERSION" "$PG_CLUSTER" >/dev/null
  fi
  if ! pg_lsclusters -h "$PG_VERSION" "$PG_CLUSTER" 2>/dev/null | grep -q online; then
    pg_ctlcluster "$PG_VERSION" "$PG_CLUSTER" start >/dev/null
  fi
  wait_for pg_isready -q -h 127.0.0.1 -p 5432 || die "postgres did not start"
  pg_ensure_role
  pg_psql -v db="$DB_NAME" -v owner="$DB_USER" <<'SQL'
SELECT format('CREATE DATABASE %I OWNER %I', :'db', :'owner')
WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'db') \gexec
SQL
}

pg_ensure_role() {
  pg_psql -v user="$DB_USER" -v pass="$DB_PASSWORD" <<'SQL'
SELECT format('CREATE ROLE %I', :'user')
WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'user') \gexec
SELECT format('ALTER ROLE %I LOGIN CREATEDB PASSWORD %L', :'user', :'pass') \gexec
SQL
}

pg_reset() {
  local name=$1
  wait_for pg_isready -q -h 127.0.0.1 -p 5432 || die "postgres is not running"
  pg_ensure_role
  pg_psql -v db="$name" -v owner="$DB_USER" <<'SQL'
SELECT format('DROP DATABASE IF EXISTS %I WITH (FORCE)', :'db') \gexec
SELECT format('CREATE DATABASE %I OWNER %I', :'db', :'owner') \gexec
SQL
}

pg_stop() {
  if pg_lsclusters -h "$PG_VERSION" "$PG_CLUSTER" 2>/dev/null | grep -q online; then
    pg_ctlcluster "$PG_VERSION" "$PG_CLUSTER" stop -m fast >/dev/null
  fi
}

# --- MariaDB ----------------------------------------------------------------------------

my_sql() {
  mariadb --protocol=socket -uroot "$@"
}

# Quotes a value as an SQL string literal.
my_quote() {
  local s=${1//\\/\\\\}
  printf "'%s'" "${s//\'/\'\'}"
}

# Quotes a value as an identifier.
my_ident() {
  printf '`%s`' "${1//\`/\`\`}"
}

my_alive() {
  mariadb-admin --protocol=socket -uroot ping >/dev/null 2>&1
}

my_start() {
  if ! my_alive; then
    if [[ ! -d /var/lib/mysql/mysql ]]; then
      mariadb-install-db --user=mysql --datadir=/var/lib/mysql >/dev/null 2>&1 ||
        die "mariadb-install-db failed"
    fi
    if ! service mariadb start >/dev/null 2>&1; then
      install -d -o mysql -g mysql /run/mysqld
      nohup mysqld_safe --user=mysql >/dev/null 2>&1 &
    fi
  fi
  wait_for my_alive || die "mariadb did not start"
  wait_for mariadb-admin -h 127.0.0.1 -P 3306 --protocol=tcp ping ||
    die "mariadb does not listen on 127.0.0.1:3306"
  my_ensure_role
  my_sql -e "CREATE DATABASE IF NOT EXISTS $(my_ident "$DB_NAME") CHARACTER SET utf8mb4"
}

# The role exists for local socket clients and for TCP clients alike; it may create and
# drop the per-test databases.
my_ensure_role() {
  local user pass sql=""
  user=$(my_quote "$DB_USER")
  pass=$(my_quote "$DB_PASSWORD")
  for host in "'localhost'" "'127.0.0.1'" "'%'"; do
    sql+="CREATE USER IF NOT EXISTS $user@$host IDENTIFIED BY $pass;"
    sql+="ALTER USER $user@$host IDENTIFIED BY $pass;"
    sql+="GRANT ALL PRIVILEGES ON *.* TO $user@$host;"
  done
  my_sql -e "$sql"
}

my_reset() {
  local name
  name=$(my_ident "$1")
  my_alive || die "mariadb is not running"
  my_ensure_role
  my_sql -e "DROP DATABASE IF EXISTS $name; CREATE DATABASE $name CHARACTER SET utf8mb4"
}

my_stop() {
  if my_alive; then
    service mariadb stop >/dev/null 2>&1 || mariadb-admin --protocol=socket -uroot shutdown
  fi
}

# --- dispatch ---------------------------------------------------------------------------

[[ $# -ge 2 ]] || usage
action=$1
kind=$2
case "$kind" in
  postgres | postgresql | pg) prefix=pg ;;
  mariadb | mysql) prefix=my ;;
  *) usage ;;
esac
case "$action" in
  start) "${prefix}_start" ;;
  stop) "${prefix}_stop" ;;
  reset)
    [[ $# -eq 3 ]] || usage
    "${prefix}_reset" "$3"
    ;;
  *) usage ;;
esac
