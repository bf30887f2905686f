"""PgBouncer in transaction mode in front of the shared PostgreSQL, with its own configuration,
authentication file, port and directory. Stock settings otherwise: in particular no
ignore_startup_parameters, so a client that sends startup options is refused."""

import os
import pathlib
import pwd
import shutil
import tempfile

import psycopg2

import dbutil
from procs import Proc, free_port

# PgBouncer refuses to run as root.
USER = "nobody"


class PgBouncer:
    def __init__(self, databases, pool_size=20, max_client_conn=400):
        """`databases`: names on the shared server reachable through this PgBouncer, each
        with at most `pool_size` server connections; "*" lets any database through."""
        self.pool_size = pool_size
        self.port = free_port()
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="tallirow-pgbouncer-"))
        self.dir.chmod(0o755)
        target = f"host={dbutil.HOST} port={dbutil.PORT}"
        entries = "".join(f"{name} = {target}" + ("" if name == "*" else f" dbname={name}") + "\n"
                          for name in databases)
        self._write("userlist.txt", f'"{dbutil.USER}" "{dbutil.PASSWORD}"\n', 0o600)
        self._write("pgbouncer.ini", f"""[databases]
{entries}
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = {self.port}
unix_socket_dir =
auth_type = scram-sha-256
auth_file = {self.dir}/userlist.txt
admin_users = {dbutil.USER}
pool_mode = transaction
default_pool_size = {pool_size}
max_db_connections = {pool_size}
max_client_conn = {max_client_conn}
""", 0o600)
        self.proc = Proc("pgbouncer", ["pgbouncer", str(self.dir / "pgbouncer.ini")], self.dir,
                         port=self.port, user=USER)

    def _write(self, name, text, mode):
        path = self.dir / name
        path.write_text(text)
        path.chmod(mode)
        entry = pwd.getpwnam(USER)
        os.chown(path, entry.pw_uid, entry.pw_gid)

    def connect(self, database):
        """A client connection through PgBouncer (autocommit)."""
        conn = psycopg2.connect(host="127.0.0.1", port=self.port, user=dbutil.USER,
                                password=dbutil.PASSWORD, dbname=database)
        conn.autocommit = True
        return conn

    def stop(self):
        self.proc.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
