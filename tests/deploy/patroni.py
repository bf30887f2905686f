"""A Patroni-managed PostgreSQL cluster (etcd, two nodes with synchronous replication,
haproxy on the leader) started through scripts/patroni.sh in a directory and on ports of the
test's own, and removed when stopped.

    with PatroniCluster(tmp_dir) as cluster:
        cluster.create_database("appdb")
        ... cluster.settings("appdb") ...               # an instance behind haproxy
        ... cluster.settings("appdb", hosts=True) ...   # the nodes listed in MAIN_DB_HOST
        killed = cluster.kill_leader(); cluster.wait_role(killed, "replica")
"""

import os
import pathlib
import subprocess
import time

import psycopg2
import requests

from databases import SqlAccess
from procs import free_port

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "patroni.sh"
USER, PASSWORD = "tallirow", "tallirow"


class PatroniCluster:
    kind = "postgres"

    def __init__(self, directory, nodes=2):
        self.dir = pathlib.Path(directory)
        self.nodes = list(range(1, nodes + 1))
        self.pg_ports = [free_port() for _ in self.nodes]
        self.rest_ports = [free_port() for _ in self.nodes]
        self.proxy_port = free_port()
        self.access = SqlAccess(self.kind)
        self.env = dict(os.environ, PGHA_DIR=str(self.dir),
                        PGHA_PROXY_PORT=str(self.proxy_port), MAIN_DB_USER=USER,
                        MAIN_DB_PASSWORD=PASSWORD,
                        PGHA_PG_PORTS=" ".join(map(str, self.pg_ports)),
                        PGHA_REST_PORTS=" ".join(map(str, self.rest_ports)),
                        PGHA_ETCD_PORTS=f"{free_port()} {free_port()}")

    def script(self, *args, timeout=300):
        done = subprocess.run([str(SCRIPT), *args], env=self.env, capture_output=True,
                              text=True, timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(f"patroni.sh {' '.join(args)} failed:\n{done.stdout}"
                               f"{done.stderr}\n{self.log_tail()}")
        return done.stdout

    def log_tail(self, lines=30):
        out = []
        for n in self.nodes:
            log = self.dir / f"node{n}" / "patroni.log"
            if log.exists():
                out.append(f"--- node{n}\n" + "\n".join(log.read_text(errors="replace")
                                                        .splitlines()[-lines:]))
        return "\n".join(out)

    def log(self, n):
        return (self.dir / f"node{n}" / "patroni.log").read_text(errors="replace")

    def __enter__(self):
        try:
            self.script("start")
        except BaseException:
            self.script("clean")
            raise
        return self

    def __exit__(self, *exc):
        self.script("clean")

    def leader(self):
        return int(self.script("leader"))

    def kill_leader(self):
        """SIGKILLs the leader's postmaster; returns the node's number."""
        return int(self.script("kill-leader"))

    def rest(self, n, check):
        """The status of node `n`'s REST check (/primary, /replica, /sync), 0 for none."""
        try:
            return requests.get(f"http://127.0.0.1:{self.rest_ports[n - 1]}/{check}",
                                timeout=2).status_code
        except requests.RequestException:
            return 0

    def wait_role(self, n, check, timeout=120.0):
        """Waits until node `n` answers `check` with 200; returns the seconds it took."""
        began = time.monotonic()
        while self.rest(n, check) != 200:
            if time.monotonic() - began > timeout:
                raise RuntimeError(f"node {n} is not /{check} after {timeout} s\n"
                                   f"{self.log_tail()}")
            time.sleep(0.2)
        return time.monotonic() - began

    def connect(self, database="postgres", node=None):
        """A connection of the application's account to node `n`, or to the leader."""
        port = self.pg_ports[(node or self.leader()) - 1]
        conn = psycopg2.connect(host="127.0.0.1", port=port, user=USER, password=PASSWORD,
                                dbname=database, connect_timeout=5)
        conn.autocommit = True
        return conn

    def create_database(self, name):
        conn = self.connect()
        try:
            self.access.execute(conn, f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')
            self.access.execute(conn, f'CREATE DATABASE "{name}"')
        finally:
            conn.close()
        # libpq does not try the next host after a node refuses the login, so a standby
        # that has not replayed the creation yet would fail a multi-host connection.
        self.caught_up(name)

    def caught_up(self, database, timeout=120.0):
        """Returns once every standby has replayed what the leader had written. A former
        leader may answer /replica and then stop again for pg_rewind, so a standby that
        refuses connections is waited for, not taken as a failure."""
        leader = self.leader()
        conn = self.connect(database, node=leader)
        try:
            (target,) = self.access.fetchone(conn, "SELECT pg_current_wal_lsn()::text")
        finally:
            conn.close()
        deadline = time.monotonic() + timeout
        for n in self.nodes:
            if n == leader:
                continue
            while not self._replayed(database, n, target):
                if time.monotonic() > deadline:
                    raise RuntimeError(f"node {n} has not replayed up to {target}\n"
                                       f"{self.log_tail()}")
                time.sleep(0.2)

    def _replayed(self, database, n, target):
        try:
            conn = self.connect(database, node=n)
        except psycopg2.OperationalError:
            return False
        try:
            return self.access.fetchone(
                conn, "SELECT pg_last_wal_replay_lsn() >= %s::pg_lsn", (target,))[0]
        except psycopg2.OperationalError:
            return False
        finally:
            conn.close()

    def settings(self, database, hosts=False):
        """An instance's database settings: haproxy, or with `hosts` every node in
        MAIN_DB_HOST (libpq finds the one that takes writes)."""
        if hosts:
            host = ",".join("127.0.0.1" for _ in self.nodes)
            port = ",".join(map(str, self.pg_ports))
        else:
            host, port = "127.0.0.1", str(self.proxy_port)
        return {"MAIN_DB_DRIVER": "postgres", "MAIN_DB_HOST": host, "MAIN_DB_PORT": port,
                "MAIN_DB_USER": USER, "MAIN_DB_PASSWORD": PASSWORD, "MAIN_DB_NAME": database}
