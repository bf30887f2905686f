"""Database servers of a test's own: PostgreSQL and MariaDB, each in a fresh directory with
its own port and socket, run as the database's system user, and removed when stopped.

Configuration is given as lines (postgresql.conf lines, my.cnf lines of the server
section) in which "{dir}" stands for the instance's directory; `files` are copied into that
directory first, owned by the database's user and readable by it alone (keys, certificates).

    with PrivatePostgres(conf=["ssl = on", "ssl_cert_file = '{dir}/server.crt'", ...],
                         files={"server.crt": cert, "server.key": key}) as pg:
        pg.add_user("app", "secret", "appdb")
        ... pg.port ...
"""

import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import psycopg2
import pymysql

from procs import Proc, free_port

PG_BIN = pathlib.Path("/usr/lib/postgresql/15/bin")


def _run_as(user, argv, **kw):
    return subprocess.run(["runuser", "-u", user, "--", *argv], check=True, capture_output=True,
                          text=True, **kw)


class SqlAccess:
    """What tests/api/dbutil offers for the shared database, for an instance of a test's own:
    statements written with %s placeholders and "quoted" identifiers, on a connection of
    the instance's `connect()` or `admin()`."""

    def __init__(self, kind):
        self.KIND = kind

    def sql(self, text):
        return text if self.KIND == "postgres" else text.replace('"', "`")

    def execute(self, conn, text, params=()):
        with conn.cursor() as cur:
            cur.execute(self.sql(text), params)

    def fetchall(self, conn, text, params=()):
        with conn.cursor() as cur:
            cur.execute(self.sql(text), params)
            return [tuple(row) for row in cur.fetchall()]

    def fetchone(self, conn, text, params=()):
        rows = self.fetchall(conn, text, params)
        return rows[0] if rows else None


class _Instance:
    user = ""  # the system user the server runs as
    kind = ""  # the server's TEST_DB_KIND / MAIN_DB_DRIVER

    def __init__(self, conf=(), files=None):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix=f"tallirow-{self.kind}-"))
        shutil.chown(self.dir, self.user, self.user)
        self.port = free_port()
        self.host = "127.0.0.1"
        self.conf = [line.format(dir=self.dir) for line in conf]
        self.access = SqlAccess(self.kind)
        for name, source in (files or {}).items():
            self.install(name, source)
        self.proc = None
        self.app = None

    def settings(self, port=None, host=None):
        """The server's database settings for the user of add_user, over TCP to this
        instance, or to `host`:`port` in front of it (a gate, a proxy)."""
        user, password, database = self.app
        return {"MAIN_DB_DRIVER": self.kind, "MAIN_DB_HOST": host or self.host,
                "MAIN_DB_PORT": str(port or self.port), "MAIN_DB_USER": user,
                "MAIN_DB_PASSWORD": password, "MAIN_DB_NAME": database}

    def install(self, name, source):
        """Copies `source` into the instance's directory as `name` (replacing it)."""
        target = self.dir / name
        shutil.copyfile(source, target)
        shutil.chown(target, self.user, self.user)
        target.chmod(0o600)
        return target

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _wait_ready(self, timeout=60.0):
        deadline = time.time() + timeout
        while True:
            try:
                self.admin().close()
                return
            except Exception:
                if time.time() > deadline or not self.proc.alive():
                    raise RuntimeError(f"{self.kind} did not start:\n{self.proc.output()}")
                time.sleep(0.1)

    def stop(self):
        if self.proc is not None:
            self.proc.stop(sig=self.stop_signal)
            self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)


class PrivatePostgres(_Instance):
    """`conf` lines are added to postgresql.conf; `hba` lines follow the socket's own line
    (trust for every role) in pg_hba.conf."""

    user = "postgres"
    kind = "postgres"
    stop_signal = signal.SIGINT  # fast shutdown: does not wait for clients to leave

    def __init__(self, conf=(), hba=("host all all 127.0.0.1/32 scram-sha-256",), files=None):
        super().__init__(conf, files)
        self.hba = list(hba)

    def start(self):
        data = self.dir / "data"
        _run_as(self.user, [str(PG_BIN / "initdb"), "-D", str(data), "-U", "postgres",
                            "--auth-local=trust", "--auth-host=reject", "-E", "UTF8",
                            "--no-sync"])
        base = [f"port = {self.port}", f"listen_addresses = '{self.host}'",
                f"unix_socket_directories = '{self.dir}'", "shared_buffers = 16MB",
                "max_connections = 80", "fsync = off", "synchronous_commit = off",
                "full_page_writes = off"]
        with open(data / "postgresql.conf", "a") as f:
            f.write("\n".join(base + self.conf) + "\n")
        (data / "pg_hba.conf").write_text("\n".join(["local all all trust"] + self.hba) + "\n")
        self.proc = Proc("postgres", [str(PG_BIN / "postgres"), "-D", str(data)], self.dir,
                         port=self.port, user=self.user)
        self._wait_ready()

    def admin(self, database="postgres"):
        conn = psycopg2.connect(host=str(self.dir), port=self.port, user="postgres",
                                dbname=database, connect_timeout=5)
        conn.autocommit = True
        return conn

    def query(self, sql, params=(), database="postgres"):
        conn = self.admin(database)
        try:
            with conn.cursor() as cur:
                cur.execute(sql, params)
                return cur.fetchall() if cur.description else None
        finally:
            conn.close()

    def add_user(self, user, password, database):
        self.app = (user, password, database)
        self.query(f'CREATE ROLE "{user}" LOGIN PASSWORD %s', (password,))
        self.query(f'CREATE DATABASE "{database}" OWNER "{user}"')

    def connect(self):
        """A connection as the user of add_user to its database, over TCP."""
        user, password, database = self.app
        conn = psycopg2.connect(host=self.host, port=self.port, user=user, password=password,
                                dbname=database, connect_timeout=5)
        conn.autocommit = True
        return conn

    def reload(self):
        self.query("SELECT pg_reload_conf()")


class PrivateMariadb(_Instance):
    """`conf` lines are added to the server section of the instance's my.cnf, which both
    mariadb-install-db and the server read."""

    user = "mysql"
    kind = "mysql"
    stop_signal = signal.SIGTERM

    def start(self):
        self.socket = self.dir / "mysqld.sock"
        cnf = self.dir / "my.cnf"
        base = [f"datadir = {self.dir / 'data'}", f"port = {self.port}",
                f"bind-address = {self.host}", f"socket = {self.socket}",
                f"pid-file = {self.dir / 'mysqld.pid'}", "skip-name-resolve",
                "innodb_buffer_pool_size = 32M", "innodb_log_file_size = 16M",
                "innodb_flush_log_at_trx_commit = 0", "max_connections = 80"]
        cnf.write_text("[mariadbd]\n" + "\n".join(base + self.conf) + "\n")
        subprocess.run(["mariadb-install-db", f"--defaults-file={cnf}", f"--user={self.user}",
                        "--auth-root-authentication-method=normal", "--skip-test-db"],
                       check=True, capture_output=True, text=True)
        self.proc = Proc("mariadbd", ["mariadbd", f"--defaults-file={cnf}"], self.dir,
                         port=self.port, user=self.user)
        self._wait_ready()

    def admin(self, database=None):
        return pymysql.connect(unix_socket=str(self.socket), user="root", password="",
                               database=database, autocommit=True, connect_timeout=5)

    def query(self, sql, params=(), database=None):
        conn = self.admin(database)
        try:
            with conn.cursor() as cur:
                cur.execute(sql, params or None)
                return cur.fetchall() if cur.description else None
        finally:
            conn.close()

    def connect(self):
        """A connection as the user of add_user to its database, over TCP."""
        user, password, database = self.app
        return pymysql.connect(host=self.host, port=self.port, user=user, password=password,
                               database=database, autocommit=True, charset="utf8mb4",
                               connect_timeout=5)

    def add_user(self, user, password, database, require=""):
        """`require` is a REQUIRE clause's condition, such as "SSL"."""
        self.app = (user, password, database)
        self.query("CREATE USER %s@'%%' IDENTIFIED BY %s"
                     + (f" REQUIRE {require}" if require else ""), (user, password))
        self.query(f"CREATE DATABASE `{database}`")
        self.query(f"GRANT ALL ON `{database}`.* TO %s@'%%'", (user,))
