"""Bursts of requests on a cold pool, against a database that admits fewer connections than
the pool may open: the requests wait for the connections the pool has instead of failing."""

import collections
import threading
import time

import requests

import dbutil
import load
from server_process import API_KEY, Server, base_env, run_command, write_env
from shared_db import own_database

CLIENTS = 32
SECONDS = 3.0
ADMITTED = 4


def test_a_burst_beyond_the_databases_connection_limit_is_served_by_the_connections_in_use(
        tmp_path):
    addresses = [f"burst{i}@pool.test" for i in range(200)]
    with own_database("burst") as name:
        write_env(tmp_path, base_env(MAIN_DB_NAME=name))
        assert run_command(tmp_path, "migrate").returncode == 0
        conn = dbutil.connect(name)
        try:
            load.add_pool(conn, dbutil, addresses)
            # Another client holding the server's slots looks the same to the pool: opens
            # beyond these are refused.
            dbutil.execute(conn, f'ALTER DATABASE "{name}" CONNECTION LIMIT {ADMITTED}')
        finally:
            conn.close()
        (tmp_path / "server").mkdir()
        # Lookups on an event loop otherwise share one connection per loop and would not ask
        # the pool for more; in pooler mode each takes a connection of its own.
        server = Server(tmp_path / "server",
                        base_env(MAIN_DB_NAME=name, MAIN_DB_TRANSACTION_POOLER="true"))
        try:
            answers = burst(server.url, addresses)
            refused = server.logs()[0].count("too many connections for database")
        finally:
            server.stop()
    assert set(answers) == {200}, answers
    assert sum(answers.values()) > CLIENTS
    assert refused >= 1  # the pool did try to open more, and the refusals reached no caller


def burst(url, addresses):
    answers, lock = collections.Counter(), threading.Lock()
    start = threading.Barrier(CLIENTS)
    deadline = time.monotonic() + SECONDS + 5

    def client(n):
        session = requests.Session()
        start.wait()
        stop = time.monotonic() + SECONDS
        i = n
        while time.monotonic() < stop and time.monotonic() < deadline:
            r = session.get(url + "/api/v1/vote/accountsc", headers={"x-api-key": API_KEY},
                            params={"email": addresses[i % len(addresses)]}, timeout=30)
            with lock:
                answers[r.status_code] += 1
            i += CLIENTS

    threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return answers
