"""The server behind PgBouncer in transaction mode with MAIN_DB_TRANSACTION_POOLER=true: no
startup options, no named statements, no session settings, and every answer as on a direct
connection."""

import os
import subprocess
import sys

import psycopg2

import dbutil
from pgbouncer import PgBouncer
from server_process import ROOT, Server, base_env, binary_path, run_command, write_env
from shared_db import own_database

# A database whose own defaults differ from what the server sets on a direct connection, so
# that only the role's defaults that migrate sets can make the answers come out the same.
ODD_DEFAULTS = {"DateStyle": "SQL, DMY", "TimeZone": "America/New_York"}


def migrate(directory, name, port):
    """migrate with the pooler setting: the role's session defaults in database `name`."""
    write_env(directory, base_env(MAIN_DB_PORT=str(port), MAIN_DB_NAME=name,
                                  MAIN_DB_TRANSACTION_POOLER="true"))
    result = run_command(directory, "migrate")
    assert result.returncode == 0, result.stderr


def test_api_suite_passes_through_pgbouncer(tmp_path):
    with own_database("pgb_api", **ODD_DEFAULTS) as name:
        # Before PgBouncer opens its server connections, which keep the settings they
        # started with.
        migrate(tmp_path, name, dbutil.PORT)
        with PgBouncer(["*"]) as bouncer:
            run_api_suite(bouncer, name)


def run_api_suite(bouncer, name):
    env = dict(os.environ, TEST_DB_KIND="postgres", TEST_DB_HOST="127.0.0.1",
               TEST_DB_PORT=str(bouncer.port), TEST_DB_NAME=name, TEST_DB_POOLER="true")
    env.pop("TALLIROW_OUTAGE_TESTS", None)  # it stops the shared server
    env.setdefault("TALLIROW_BIN", binary_path())
    # A wrong password is refused by PgBouncer in its own words, not PostgreSQL's.
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "tests/api", "-q", "-p", "no:cacheprovider",
         "-k", "not (unreachable_database and password)"],
        cwd=ROOT, env=env, capture_output=True, text=True, timeout=1800)
    assert result.returncode == 0, result.stdout[-8000:] + result.stderr[-2000:]
    assert " passed" in result.stdout.splitlines()[-1]


def test_pooled_start_needs_iso_dates_which_migrate_makes_the_roles_default(tmp_path):
    with own_database("pgb_style", **ODD_DEFAULTS) as name:
        with PgBouncer([name]) as bouncer:
            write_env(tmp_path, base_env(MAIN_DB_PORT=str(bouncer.port), MAIN_DB_NAME=name,
                                         MAIN_DB_TRANSACTION_POOLER="true"))
            refused = subprocess.run([binary_path()], cwd=tmp_path, capture_output=True,
                                     text=True, timeout=30)
            assert refused.returncode == 1
            assert ("Error connecting to the database: the database's DateStyle is SQL, DMY, "
                    "not ISO" in refused.stderr), refused.stderr
            migrate(tmp_path, name, bouncer.port)
        with PgBouncer([name]) as bouncer:  # fresh server connections
            compare_with_direct(tmp_path, name, bouncer)


def compare_with_direct(tmp_path, name, bouncer):
    """A time the database stamped, read through PgBouncer and directly: the same answer."""
    conn = psycopg2.connect(host=dbutil.HOST, port=dbutil.PORT, user=dbutil.USER,
                            password=dbutil.PASSWORD, dbname=name)
    conn.autocommit = True
    dirs = [tmp_path / "pooled", tmp_path / "direct"]
    for d in dirs:
        d.mkdir()
    servers = [Server(dirs[0], base_env(MAIN_DB_PORT=str(bouncer.port), MAIN_DB_NAME=name,
                                        MAIN_DB_TRANSACTION_POOLER="true")),
               Server(dirs[1], base_env(MAIN_DB_NAME=name))]
    try:
        dbutil.execute(conn, "INSERT INTO tmp_email (te_namadepan, te_email, te_flag, jam) "
                             "VALUES ('a', 'a@pool.test', 0, '2025-01-01 00:00:00+00')")
        stored = servers[0].post("/api/v1/vote/", data={"user_nama": "b@pool.test",
                                                        "user_pass": "pw"})
        assert stored.status_code == 200, stored.text
        for address in ("a@pool.test", "b@pool.test"):
            answers = [s.get("/api/v1/vote/accountsc", params={"email": address})
                       for s in servers]
            assert [a.status_code for a in answers] == [200, 200]
            assert answers[0].content == answers[1].content
        a = servers[0].get("/api/v1/vote/accountsc", params={"email": "a@pool.test"})
        assert a.json()["data"]["jam"] == "2025-01-01T07:00:00+07:00"
        # The pooled intake left the stamping to the database: the instant of the insert.
        assert dbutil.fetchone(conn, "SELECT now() - jam < interval '1 minute' FROM tmp_email "
                                     "WHERE te_email = 'b@pool.test'")[0]
    finally:
        for s in servers:
            s.stop()
        conn.close()
