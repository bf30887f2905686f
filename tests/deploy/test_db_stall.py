"""A database that stops answering, as behind a network partition: no refusal, no reset, no
end of stream. With a short statement time-out the server must give up on its own: every
request during the stall is answered (a database failure) within the time-out plus one
second, no vote is lost or stored twice, a vote whose COMMIT the network held back is not
applied after its failure was answered, and every route answers 200 again within 5 s of the
network coming back. A server that is reachable but stuck (a lock held elsewhere) stops the
statement by its own limit.

The server reaches a database of the test's own, PostgreSQL and then MariaDB, through a
gate of the test's own (gate.py).
"""

import collections
import itertools
import threading
import time

import bcrypt
import pytest
import requests

import figures
import invariants
import load
from databases import PrivateMariadb, PrivatePostgres
from gate import Gate
from server_process import API_KEY, JWT_SECRET, Server, base_env, run_command, write_env

TIMEOUT = 2  # MAIN_DB_STATEMENT_TIMEOUT and MAIN_DB_CONNECT_TIMEOUT of the test's server
ANSWER_LIMIT = TIMEOUT + 1
STALL = 3 * TIMEOUT  # long enough for the load's requests to run into the time-out
RECOVERY_LIMIT = 5
POOL = [f"s{i}@stall.test" for i in range(2000)]
STOCK = itertools.count(2)

# One request per route that needs the database, each answering 200 when it is there. On
# PostgreSQL the reads and the vote run on the event loop, the login and the user update on
# the worker threads.
PROBES = [
    ("GET", "/ready", {}),
    ("GET", "/api/v1/dashboard/summary", {}),
    ("GET", "/api/v1/users/", {}),
    ("GET", "/api/v1/users/1", {}),
    ("GET", "/api/v1/alat/", {}),
    ("GET", "/api/v1/alat/1", {}),
    ("GET", "/api/v1/vote/accountsc", {"params": {"email": "probe@stall.test"}}),
    ("POST", "/api/v1/vote/", {"data": {"user_nama": "probe-intake@stall.test"}}),
    # A changing stock: MariaDB counts only the rows an UPDATE changes, and the route refuses
    # an update that changed none.
    ("PUT", "/api/v1/alat/1", lambda: {"json": {"stok": next(STOCK)}}),
    ("PUT", "/api/v1/users/1", {"json": {"last_ip": "10.0.0.2"}}),
    ("POST", "/api/v1/auth/login", {"json": {"username": "soak@load.test",
                                             "password": load.LOGIN_PASSWORD}}),
]


def request(server, method, path, kw=None):
    """(status or the exception's name, seconds taken, message)."""
    kw = kw() if callable(kw) else kw or {}
    start = time.monotonic()
    try:
        r = requests.request(method, server.url + path, headers={"x-api-key": API_KEY},
                             timeout=ANSWER_LIMIT * 3, **kw)
        message = r.json().get("meta", {}).get("message") if r.status_code != 200 else ""
        return r.status_code, time.monotonic() - start, message
    except requests.RequestException as e:
        return type(e).__name__, time.monotonic() - start, str(e)


def vote(server, address):
    return request(server, "POST", "/api/v1/vote/submit_vote",
                   {"data": {"email": address, "dj1": "ART0", "dj2": "ART1", "dj3": "ART2",
                             "status": "stall"}})


def probe_all(server):
    """The probes that do not answer 200 right now."""
    return [(f"{method} {path}", status) for method, path, kw in PROBES
            for status, _, _ in [request(server, method, path, kw)] if status != 200]


def at_once(calls):
    """Runs the calls in parallel; their results in order."""
    results = [None] * len(calls)

    def run(i):
        results[i] = calls[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def votes_stored(database, address):
    conn = database.connect()
    try:
        return database.access.fetchone(conn, "SELECT COUNT(*) FROM data_akun WHERE da_email = %s",
                                        (address,))[0]
    finally:
        conn.close()


@pytest.fixture(scope="module", params=["postgres", "mysql"])
def database(request, tmp_path_factory):
    """A migrated, seeded database of the test's own."""
    kind = PrivatePostgres if request.param == "postgres" else PrivateMariadb
    with kind() as instance:
        instance.add_user("tallirow", "tallirow", "tallirow_stall")
        directory = tmp_path_factory.mktemp("migrate")
        write_env(directory, base_env(**instance.settings()))
        migrated = run_command(directory, "migrate")
        assert migrated.returncode == 0, migrated.stderr
        seed(instance)
        instance.unused = iter(POOL)
        yield instance


def seed(database):
    access = database.access
    conn = database.connect()
    try:
        access.execute(conn, 'CREATE TABLE "level" (level_id BIGINT PRIMARY KEY, '
                             "level_name VARCHAR(255))")
        access.execute(conn, """INSERT INTO "level" VALUES (1, 'Admin')""")
        load.add_artists(conn, access)
        load.add_pool(conn, access, POOL + ["probe@stall.test"])
        load.add_login_user(conn, access, bcrypt.hashpw(load.LOGIN_PASSWORD.encode(),
                                                        bcrypt.gensalt(4)).decode())
        access.execute(conn, "INSERT INTO m_alat (id, comp_id, outlet_id, nama, ket, harga, "
                             "stok, created_by, created_at, updated_at) "
                             "VALUES (1, 5, 1, 'Bor', '', 10, 1, 1, NULL, NULL)")
    finally:
        conn.close()


@pytest.fixture
def stack(database, tmp_path):
    """The gate in front of the database and a server behind it: (gate, server)."""
    with Gate(database.port) as gate:
        env = base_env(**database.settings(port=gate.port),
                       MAIN_DB_STATEMENT_TIMEOUT=str(TIMEOUT),
                       MAIN_DB_CONNECT_TIMEOUT=str(TIMEOUT))
        server = Server(tmp_path, env)
        try:
            assert probe_all(server) == []
            yield gate, server
        finally:
            server.stop()


def fresh(database, n):
    """Pool addresses of `database` that no test has voted through yet."""
    return [next(database.unused) for _ in range(n)]


def test_requests_during_a_stall_fail_in_time_and_every_route_recovers(database, stack,
                                                                       monkeypatch):
    gate, server = stack
    work = load.Workload(server.url, API_KEY, JWT_SECRET, fresh(database, 1000),
                         timeout=ANSWER_LIMIT * 3)
    stop = threading.Event()
    clients = work.run(4, stop)
    try:
        time.sleep(1)
        gate.stall()
        stalled = time.monotonic()
        during = fresh(database, 4)
        answers = at_once([lambda m=m, p=p, kw=kw: request(server, m, p, kw)
                           for m, p, kw in PROBES]
                          + [lambda a=a: vote(server, a) for a in during])
        time.sleep(max(0.0, stalled + STALL - time.monotonic()))
        gate.open()
        opened = time.monotonic()
        rounds = [probe_all(server)]
        while rounds[-1] and time.monotonic() - opened < RECOVERY_LIMIT:
            time.sleep(0.1)
            rounds.append(probe_all(server))
        recovered = time.monotonic() - opened
        time.sleep(1)
    finally:
        stop.set()
        for c in clients:
            c.join()

    names = [f"{m} {p}" for m, p, _ in PROBES] + [f"vote {a}" for a in during]
    by_name = dict(zip(names, answers))
    late = {n: a for n, a in by_name.items() if not isinstance(a[0], int) or a[1] > ANSWER_LIMIT}
    assert late == {}, late
    assert all(status in (400, 503) for status, _, _ in answers), by_name
    assert rounds[-1] == [], rounds
    assert recovered < RECOVERY_LIMIT

    # The load's requests that began during the stall: each answered, and within the limit.
    events = [e for e in work.tally.events if stalled <= e[0] < opened]
    assert events, "no request of the load ran during the stall"
    slow = [(route, status, round(end - start, 2)) for start, end, route, status, _ in events
            if status is None or end - start > ANSWER_LIMIT]
    assert slow == [], slow

    # A vote answered 200 is stored once; one sent during the stall is not stored at all.
    assert [a for a in during if votes_stored(database, a)] == []
    assert {a: n for a in work.voted() if (n := votes_stored(database, a)) != 1} == {}
    monkeypatch.setattr(invariants, "dbutil", database.access)
    monkeypatch.setattr(figures, "dbutil", database.access)
    conn = database.connect()
    try:
        assert invariants.violations(conn) == []
    finally:
        conn.close()
    figures.report(f"stalled database ({database.kind})",
                   statement_timeout_seconds=TIMEOUT,
                   probes_during_stall={n: [a[0], round(a[1], 2)] for n, a in by_name.items()},
                   load_requests_during_stall=len(events),
                   load_answers_during_stall=dict(collections.Counter(
                       str(e[3]) for e in events)),
                   slowest_during_stall=round(max(e[1] - e[0] for e in events), 2),
                   messages=dict(collections.Counter(
                       a[2] for a in answers).most_common(6)),
                   recovered_seconds=round(recovered, 2), probe_rounds=len(rounds),
                   votes_answered_200=len(work.voted()))


def test_a_commit_held_by_the_network_is_not_applied_after_the_failure(database, stack,
                                                                       monkeypatch):
    gate, server = stack
    [address] = fresh(database, 1)
    gate.stall_on(b"COMMIT")
    status, took, _ = vote(server, address)
    assert gate.wait_stalled(0), "the vote's COMMIT never reached the gate"
    assert status == 400 and took < ANSWER_LIMIT, (status, took)
    gate.open()
    # The server gave up on the connection by aborting it, so what the network held is
    # dropped and the database rolls the transaction back: the failure stays true.
    deadline = time.monotonic() + RECOVERY_LIMIT
    while probe_all(server) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.5)
    assert votes_stored(database, address) == 0
    assert vote(server, address)[0] == 200
    assert votes_stored(database, address) == 1
    monkeypatch.setattr(figures, "dbutil", database.access)
    figures.report(f"commit held by the network ({database.kind})", answered=status,
                   answered_after_seconds=round(took, 2))


def test_a_statement_stuck_on_a_lock_is_stopped_by_the_database(database, stack,
                                                                 monkeypatch):
    gate, server = stack
    [address] = fresh(database, 1)
    holder = database.connect()
    try:
        database.access.execute(holder, "BEGIN")
        database.access.execute(holder, "SELECT * FROM vote_artist WHERE va_nama = 'ART0' "
                                        "FOR UPDATE")
        status, took, _ = vote(server, address)
        database.access.execute(holder, "ROLLBACK")
    finally:
        holder.close()
    assert status == 400 and took < ANSWER_LIMIT, (status, took)
    # The database's own limit, a little shorter than the client's, ended the wait: its
    # message is in the statement log, and the connection stayed in use.
    said = {"postgres": "canceling statement due to statement timeout",
            "mysql": "max_statement_time exceeded"}[database.kind]
    assert said in server.logs()[0]
    assert vote(server, address)[0] == 200
    monkeypatch.setattr(figures, "dbutil", database.access)
    figures.report(f"statement stuck on a lock ({database.kind})", answered=status,
                   answered_after_seconds=round(took, 2))
