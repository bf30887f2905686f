"""SIGTERM and SIGINT under vote load: the server stops accepting, lets the votes in flight
finish (each commits whole or not at all), closes its pool and exits 0 in bounded time."""

import concurrent.futures
import contextlib
import http.client
import signal
import socket
import threading
import time
import urllib.parse

import pytest
import requests

import dbutil
import figures
import invariants
import load

GRACE = 10  # the default HTTP_SHUTDOWN_GRACE


def vote_fields(address, artist="ART1"):
    return {"email": address, "dj1": artist, "dj2": "art2", "dj3": "ART3", "dj4": "",
            "dj5": artist}


def vote(server, address, artist="ART1", timeout=30):
    return requests.post(server.url + "/api/v1/vote/submit_vote", timeout=timeout,
                         headers={"x-api-key": server.env["API_KEY_POINT"],
                                  "Connection": "close"},
                         data=vote_fields(address, artist))


@contextlib.contextmanager
def artist_row_locked(name):
    """Holds a row lock on one artist from another connection, so that votes naming it
    wait inside their transaction until the block ends."""
    conn = dbutil.connect()
    if dbutil.KIND == "postgres":
        conn.autocommit = False
    else:
        conn.begin()
    try:
        with conn.cursor() as cur:
            cur.execute("SELECT va_id FROM vote_artist WHERE va_nama = %s FOR UPDATE", (name,))
        yield
    finally:
        conn.rollback()
        conn.close()


def wait_exit(server, timeout=30):
    start = time.monotonic()
    server.proc.wait(timeout=timeout)
    return time.monotonic() - start


def stored_addresses(db):
    return {a for (a,) in dbutil.fetchall(db, "SELECT da_email FROM data_akun")}


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_signal_under_vote_load(make_server, db, signum):
    load.add_artists(db, dbutil)
    addresses = [f"sd{i}@load.test" for i in range(5000)]
    load.add_pool(db, dbutil, addresses)
    server = make_server()
    feed = iter(addresses)
    lock = threading.Lock()
    answers = {}  # address -> status, or the exception's name
    stopped = threading.Event()

    def client():
        while not stopped.is_set():
            with lock:
                address = next(feed)
            try:
                r = vote(server, address)
                answers[address] = r.status_code if r.status_code == 200 else r.text
            except requests.RequestException as e:
                answers[address] = type(e).__name__
                if isinstance(e, requests.ConnectionError) and server.proc.poll() is not None:
                    return

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        clients = [pool.submit(client) for _ in range(8)]
        time.sleep(2)
        sent_before = len(answers)
        server.proc.send_signal(signum)
        exit_seconds = wait_exit(server)
        stopped.set()
        for c in clients:
            c.result()

    assert server.proc.returncode == 0
    assert exit_seconds < GRACE
    statuses = {s for s in answers.values()}
    assert statuses <= {200, "ConnectionError"}, statuses
    answered = {a for a, s in answers.items() if s == 200}
    assert stored_addresses(db) == answered
    assert invariants.violations(db) == []
    figures.report("shutdown under vote load", signal=signum.name, votes_before_signal=sent_before,
                   votes_answered=len(answered), refused_connections=len(answers) - len(answered),
                   exit_seconds=round(exit_seconds, 3), exit_status=server.proc.returncode)


def test_vote_waiting_on_a_lock_finishes_before_exit(make_server, db):
    load.add_artists(db, dbutil)
    load.add_pool(db, dbutil, ["held@load.test"])
    server = make_server()
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        with artist_row_locked("ART0"):
            pending = pool.submit(vote, server, "held@load.test", "ART0")
            time.sleep(1)
            server.proc.send_signal(signal.SIGTERM)
            time.sleep(1.5)
            assert server.proc.poll() is None  # still serving the vote in flight
            assert not pending.done()
        released = time.monotonic()
        assert pending.result(timeout=10).status_code == 200
        exit_seconds = wait_exit(server, timeout=10)
    assert server.proc.returncode == 0
    assert stored_addresses(db) == {"held@load.test"}
    assert invariants.violations(db) == []
    figures.report("shutdown with a vote blocked on a lock",
                   exit_after_release_seconds=round(time.monotonic() - released, 3),
                   wait_for_exit_seconds=round(exit_seconds, 3))


def test_vote_stuck_past_the_grace_period_is_rolled_back(make_server, db):
    load.add_artists(db, dbutil)
    load.add_pool(db, dbutil, ["stuck@load.test"])
    server = make_server(HTTP_SHUTDOWN_GRACE="2")
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        with artist_row_locked("ART0"):
            pending = pool.submit(vote, server, "stuck@load.test", "ART0")
            time.sleep(1)
            server.proc.send_signal(signal.SIGTERM)
            exit_seconds = wait_exit(server, timeout=15)
            with pytest.raises(requests.ConnectionError):
                pending.result(timeout=5)
    assert server.proc.returncode == 0
    assert 2 <= exit_seconds < 5
    assert stored_addresses(db) == set()
    assert invariants.violations(db) == []
    figures.report("shutdown with a vote stuck past the grace period", grace_seconds=2,
                   exit_seconds=round(exit_seconds, 3))


def refused_soon(port, timeout=5):
    """Whether connecting is refused within `timeout` (the listener closes after the signal)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
        except ConnectionRefusedError:
            return True
        except ConnectionResetError:
            pass  # queued just as the listener closed: the next try is refused
        time.sleep(0.02)
    return False


def kept_alive(server):
    """A connection that has been answered once and kept open, as a proxy keeps them."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    conn.request("GET", "/health")
    r = conn.getresponse()
    r.read()
    assert r.status == 200 and not r.will_close
    return conn


def test_kept_alive_connections_are_never_closed_under_a_request(make_server, db):
    """A proxy resends no POST on a connection closed under it: after SIGTERM a kept-alive
    connection stays open, its next request is answered with Connection: close, and one that
    stays quiet is closed only when the grace runs out; new connections are refused."""
    load.add_artists(db, dbutil)
    load.add_pool(db, dbutil, ["drain@load.test"])
    server = make_server(HTTP_SHUTDOWN_GRACE="2")
    used, quiet = kept_alive(server), kept_alive(server)
    signalled = time.monotonic()
    server.proc.send_signal(signal.SIGTERM)
    assert refused_soon(server.port)
    time.sleep(0.5)
    assert server.proc.poll() is None
    used.request("POST", "/api/v1/vote/submit_vote",
                 body=urllib.parse.urlencode(vote_fields("drain@load.test")),
                 headers={"x-api-key": server.env["API_KEY_POINT"],
                          "Content-Type": "application/x-www-form-urlencoded"})
    r = used.getresponse()
    r.read()
    assert (r.status, r.getheader("Connection")) == (200, "close")
    assert server.proc.poll() is None  # the quiet connection holds it until the grace ends
    quiet.sock.settimeout(10)
    assert quiet.sock.recv(1) == b""  # closed by the server
    exit_seconds = wait_exit(server, timeout=10)
    assert server.proc.returncode == 0
    assert 2 <= time.monotonic() - signalled < 4
    assert "abandoned" not in server.logs()[1]
    assert stored_addresses(db) == {"drain@load.test"}
    figures.report("shutdown with kept-alive connections",
                   exit_after_quiet_close_seconds=round(exit_seconds, 3))
