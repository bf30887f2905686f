"""Fixtures that run the real binary against a real database.

The database comes from TEST_DB_KIND (postgres or mysql) and TEST_DB_HOST, TEST_DB_PORT,
TEST_DB_USER, TEST_DB_PASSWORD, TEST_DB_NAME; the binary from TALLIROW_BIN.
"""

import pytest

import dbutil
from server_process import (API_KEY, JWT_SECRET, ROOT, Server, base_env, binary_path,  # noqa: F401
                            free_port, run_command, write_env)


def assert_meta(body, message, *, paginated, code=200, status="Success"):
    """Holds the answer envelope's meta block to exactly these four fields."""
    assert body["meta"] == {"code": code, "status": status, "message": message,
                            "is_paginated": paginated}


@pytest.fixture(scope="session")
def migrated():
    """The test database with the schema and the level table, once per run."""
    dbutil.reset_schema()
    with dbutil.tmpdir() as d:
        write_env(d, base_env())
        result = run_command(d, "migrate")
        assert result.returncode == 0, result.stderr
    dbutil.create_level_table()
    return True


@pytest.fixture
def make_server(tmp_path, migrated):
    """Starts servers with .env overrides; stops them after the test."""
    started = []

    def start(**overrides):
        directory = tmp_path / f"srv{len(started)}"
        directory.mkdir()
        server = Server(directory, base_env(**overrides))
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture(scope="module")
def server(tmp_path_factory, migrated):
    """A server shared by the tests of one module."""
    s = Server(tmp_path_factory.mktemp("server"), base_env())
    yield s
    s.stop()


@pytest.fixture
def db():
    """A connection to the test database with emptied system tables."""
    conn = dbutil.connect()
    dbutil.truncate_all(conn)
    yield conn
    conn.close()
