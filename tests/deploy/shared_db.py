"""Databases of a test's own on the shared database server (TEST_DB_*), created empty and
dropped afterwards."""

import contextlib
import time

import dbutil
import load
from server_process import base_env, run_command, write_env


def _drop(admin, name):
    # On PostgreSQL FORCE ends the sessions still in the database, but not an autovacuum
    # worker (it belongs to the superuser); such a worker gives way within moments.
    force = " WITH (FORCE)" if dbutil.KIND == "postgres" else ""
    for attempt in range(20):
        try:
            return dbutil.execute(admin, f'DROP DATABASE IF EXISTS "{name}"{force}')
        except Exception:
            if attempt == 19:
                raise
            time.sleep(0.25)


@contextlib.contextmanager
def own_database(suffix, **defaults):
    """Yields the name of a fresh database `<TEST_DB_NAME>_<suffix>`; `defaults` become its
    own session defaults (ALTER DATABASE ... SET name TO value)."""
    name = f"{dbutil.NAME}_{suffix}"
    admin = dbutil.connect()
    try:
        _drop(admin, name)
        dbutil.execute(admin, f'CREATE DATABASE "{name}"')
        for setting, value in defaults.items():
            dbutil.execute(admin, f'ALTER DATABASE "{name}" SET "{setting}" TO %s', (value,))
    finally:
        admin.close()
    try:
        yield name
    finally:
        admin = dbutil.connect()
        try:
            _drop(admin, name)
        finally:
            admin.close()


def prepare_pooled(name, directory, addresses):
    """For instances behind PgBouncer: the schema and the session defaults (migrate straight
    to PostgreSQL, before PgBouncer opens its connections), the artists and the pool."""
    write_env(directory, base_env(MAIN_DB_NAME=name, MAIN_DB_TRANSACTION_POOLER="true"))
    result = run_command(directory, "migrate")
    assert result.returncode == 0, result.stderr
    conn = dbutil.connect(name)
    try:
        load.add_artists(conn, dbutil)
        load.add_pool(conn, dbutil, addresses)
    finally:
        conn.close()
