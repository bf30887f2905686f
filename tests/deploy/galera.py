"""A three-node Galera cluster with haproxy in front, started through scripts/galera.sh in a
directory and on ports of the test's own, and removed when stopped.

    with GaleraCluster(tmp_dir) as cluster:
        cluster.create_database("appdb")
        ... cluster.settings("appdb", node=1) ...   # an instance on node 1 directly
        ... cluster.settings("appdb") ...           # an instance behind haproxy
        cluster.kill_node(1); cluster.start_node(1)
"""

import os
import pathlib
import subprocess

import pymysql

from databases import SqlAccess
from procs import free_port

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "galera.sh"
USER, PASSWORD = "tallirow", "tallirow"


class GaleraCluster:
    kind = "mysql"

    def __init__(self, directory, balance="first"):
        self.dir = pathlib.Path(directory)
        self.sql_ports = [free_port() for _ in range(3)]
        self.proxy_port = free_port()
        self.access = SqlAccess(self.kind)
        self.env = dict(os.environ, GALERA_DIR=str(self.dir), GALERA_PROXY_BALANCE=balance,
                        GALERA_PROXY_PORT=str(self.proxy_port), MAIN_DB_USER=USER,
                        MAIN_DB_PASSWORD=PASSWORD,
                        GALERA_SQL_PORTS=" ".join(map(str, self.sql_ports)))
        for name in ("GCOMM", "IST", "SST"):
            self.env[f"GALERA_{name}_PORTS"] = " ".join(str(free_port()) for _ in range(3))

    def script(self, *args, timeout=300):
        done = subprocess.run([str(SCRIPT), *args], env=self.env, capture_output=True,
                              text=True, timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(f"galera.sh {' '.join(args)} failed:\n{done.stdout}"
                               f"{done.stderr}\n{self.log_tail()}")
        return done.stdout

    def log_tail(self, lines=30):
        out = []
        for n in (1, 2, 3):
            log = self.dir / f"node{n}" / "error.log"
            if log.exists():
                out.append(f"--- node{n}\n" + "\n".join(log.read_text(errors="replace")
                                                        .splitlines()[-lines:]))
        return "\n".join(out)

    def __enter__(self):
        try:
            self.script("start")
        except BaseException:
            self.script("clean")
            raise
        return self

    def __exit__(self, *exc):
        self.script("clean")

    def kill_node(self, n):
        self.script("kill-node", str(n))

    def start_node(self, n):
        self.script("start-node", str(n))

    def connect(self, database=None, node=1, sync_wait=True):
        """A connection of the application's account to node `n`; with `sync_wait` its reads
        wait until the node has applied every write the cluster committed before them."""
        conn = pymysql.connect(host="127.0.0.1", port=self.sql_ports[node - 1], user=USER,
                               password=PASSWORD, database=database, autocommit=True,
                               charset="utf8mb4", connect_timeout=5)
        if sync_wait:
            with conn.cursor() as cur:
                cur.execute("SET SESSION wsrep_sync_wait = 1")
        return conn

    def create_database(self, name):
        conn = self.connect()
        try:
            self.access.execute(conn, f"DROP DATABASE IF EXISTS `{name}`")
            self.access.execute(conn, f"CREATE DATABASE `{name}` CHARACTER SET utf8mb4")
        finally:
            conn.close()
        self.sync()

    def sync(self):
        """Returns once every node has applied what the cluster committed so far."""
        for n in (1, 2, 3):
            conn = self.connect(node=n)
            try:
                self.access.fetchone(conn, "SELECT COUNT(*) FROM information_schema.schemata")
            finally:
                conn.close()

    def settings(self, database, node=None):
        """An instance's database settings: node `node` directly, or haproxy."""
        port = self.proxy_port if node is None else self.sql_ports[node - 1]
        return {"MAIN_DB_DRIVER": "mysql", "MAIN_DB_HOST": "127.0.0.1", "MAIN_DB_PORT": str(port),
                "MAIN_DB_USER": USER, "MAIN_DB_PASSWORD": PASSWORD, "MAIN_DB_NAME": database}

    def checksums(self, database, tables):
        """{node: {table: CHECKSUM TABLE}} once every node has applied every write."""
        out = {}
        for n in (1, 2, 3):
            conn = self.connect(database, node=n)
            try:
                for t in tables:  # a read: waits for the node to catch up
                    self.access.fetchone(conn, f"SELECT COUNT(*) FROM `{t}`")
                out[n] = {t: self.access.fetchone(conn, f"CHECKSUM TABLE `{t}`")[1]
                          for t in tables}
            finally:
                conn.close()
        return out
