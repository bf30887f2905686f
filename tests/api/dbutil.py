"""Direct access to the test database, for arranging rows and checking what was stored."""

import contextlib
import os
import shutil
import tempfile

KIND = os.environ.get("TEST_DB_KIND", "postgres")
DRIVER = "postgres" if KIND == "postgres" else "mysql"
HOST = os.environ.get("TEST_DB_HOST", "127.0.0.1")
PORT = int(os.environ.get("TEST_DB_PORT", "5432" if KIND == "postgres" else "3306"))
USER = os.environ.get("TEST_DB_USER", "tallirow")
PASSWORD = os.environ.get("TEST_DB_PASSWORD", "tallirow")
NAME = os.environ.get("TEST_DB_NAME", "tallirow_test")
# "true" when TEST_DB_HOST/PORT is a transaction-mode pooler in front of the database.
TRANSACTION_POOLER = os.environ.get("TEST_DB_POOLER", "false")

TABLES = ["company_user", "login_auths", "log_vote", "data_akun", "tmp_email", "vote_artist",
          "m_alat", "user"]


def connect(database=NAME):
    if KIND == "postgres":
        import psycopg2
        conn = psycopg2.connect(host=HOST, port=PORT, user=USER, password=PASSWORD,
                                dbname=database)
        conn.autocommit = True
        return conn
    import pymysql
    return pymysql.connect(host=HOST, port=PORT, user=USER, password=PASSWORD,
                           database=database, autocommit=True, charset="utf8mb4")


def q(name):
    """A quoted identifier in the test database's dialect."""
    return f'"{name}"' if KIND == "postgres" else f"`{name}`"


def sql(text):
    """Adapts a statement written with %s placeholders and "quoted" identifiers."""
    return text if KIND == "postgres" else text.replace('"', "`")


def execute(conn, text, params=()):
    with conn.cursor() as cur:
        cur.execute(sql(text), params)


def fetchall(conn, text, params=()):
    with conn.cursor() as cur:
        cur.execute(sql(text), params)
        return [tuple(row) for row in cur.fetchall()]


def fetchone(conn, text, params=()):
    rows = fetchall(conn, text, params)
    return rows[0] if rows else None


def reset_schema():
    """Drops every table, so that a run starts from an empty database."""
    conn = connect()
    try:
        for table in TABLES + ["level"]:
            if KIND == "postgres":
                execute(conn, f"DROP TABLE IF EXISTS {q(table)} CASCADE")
            else:
                execute(conn, "SET FOREIGN_KEY_CHECKS = 0")
                execute(conn, f"DROP TABLE IF EXISTS {q(table)}")
                execute(conn, "SET FOREIGN_KEY_CHECKS = 1")
    finally:
        conn.close()


def create_level_table(database=NAME):
    conn = connect(database)
    try:
        execute(conn, 'CREATE TABLE IF NOT EXISTS "level" (level_id BIGINT PRIMARY KEY, '
                      'level_name VARCHAR(255))')
        execute(conn, 'DELETE FROM "level"')
        execute(conn, 'INSERT INTO "level" (level_id, level_name) VALUES '
                      "(1, 'Admin'), (2, 'Operator'), (3, 'Viewer')")
    finally:
        conn.close()


def truncate_all(conn):
    for table in TABLES:
        if KIND == "postgres":
            execute(conn, f"TRUNCATE {q(table)} RESTART IDENTITY CASCADE")
        else:
            execute(conn, "SET FOREIGN_KEY_CHECKS = 0")
            execute(conn, f"TRUNCATE TABLE {q(table)}")
            execute(conn, "SET FOREIGN_KEY_CHECKS = 1")


@contextlib.contextmanager
def tmpdir():
    d = tempfile.mkdtemp(prefix="tallirow-")
    try:
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)
