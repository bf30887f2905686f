"""The database goes away under load and comes back: the server keeps running, answers
every request in bounded time, serves every route again within seconds without a restart,
and never half-stores a vote.

Stopping the database server disturbs everything else using it, so this runs only with
TALLIROW_OUTAGE_TESTS=1 (the CI run sets it). It stops the server named by TEST_DB_KIND
with scripts/db.sh, which needs root.
"""

import collections
import os
import subprocess
import threading
import time

import bcrypt
import pytest
import requests

import conftest
import dbutil
import figures
import invariants
import load

pytestmark = pytest.mark.skipif(os.environ.get("TALLIROW_OUTAGE_TESTS") != "1",
                                reason="stops the shared database; set TALLIROW_OUTAGE_TESTS=1")

DOWN_SECONDS = 3  # from the moment the database has stopped until it is started again
LONGEST_ANSWER = 5  # no request may wait longer than this, outage or not
RECOVERY_LIMIT = 10

# One request per route, all expected to answer 200 once the database is back.
PROBES = [
    ("GET", "/health", {}),
    ("GET", "/api/v1/", {}),
    ("GET", "/api/v1/dashboard/summary", {}),
    ("GET", "/api/v1/users/", {}),
    ("GET", "/api/v1/users/1", {}),
    ("GET", "/api/v1/alat/", {}),
    ("GET", "/api/v1/alat/1", {}),
    ("GET", "/api/v1/vote/accountsc", {"params": {"email": "probe@load.test"}}),
    ("POST", "/api/v1/vote/", {"data": {"user_nama": "probe-intake@load.test"}}),
    ("PUT", "/api/v1/alat/1", {"json": {"stok": 2}}),
    ("PUT", "/api/v1/users/1", {"json": {"last_ip": "10.0.0.2"}}),
    ("POST", "/api/v1/auth/login", {"json": {"username": "soak@load.test",
                                             "password": load.LOGIN_PASSWORD}}),
]


def db_script(action):
    kind = "postgres" if dbutil.KIND == "postgres" else "mariadb"
    return subprocess.Popen([str(conftest.ROOT / "scripts" / "db.sh"), action, kind],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def finish(script):
    _, err = script.communicate(timeout=120)
    assert script.returncode == 0, err


def wait_for_database(limit=60):
    """Returns once a new connection to the test database succeeds."""
    deadline = time.monotonic() + limit
    while True:
        try:
            dbutil.connect().close()
            return
        except Exception:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def probe_all(server):
    """The routes that do not answer 200 right now."""
    failing = []
    for method, path, kw in PROBES:
        try:
            r = requests.request(method, server.url + path, timeout=LONGEST_ANSWER,
                                 headers={"x-api-key": conftest.API_KEY}, **kw)
            if r.status_code != 200:
                failing.append((path, r.status_code))
        except requests.RequestException as e:
            failing.append((path, type(e).__name__))
    return failing


def seed(db):
    load.add_artists(db, dbutil)
    load.add_pool(db, dbutil, [f"o{i}@load.test" for i in range(3000)] + ["probe@load.test"])
    load.add_login_user(db, dbutil, bcrypt.hashpw(load.LOGIN_PASSWORD.encode(),
                                                  bcrypt.gensalt(4)).decode())
    dbutil.execute(db, "INSERT INTO m_alat (id, comp_id, outlet_id, nama, ket, harga, stok, "
                       "created_by, created_at, updated_at) "
                       "VALUES (1, 5, 1, 'Bor', '', 10, 1, 1, NULL, NULL)")


def test_database_outage_under_load(make_server, db):
    seed(db)
    server = make_server()
    assert probe_all(server) == []
    work = load.Workload(server.url, conftest.API_KEY, conftest.JWT_SECRET,
                         [f"o{i}@load.test" for i in range(3000)], timeout=LONGEST_ANSWER * 3)
    stop = threading.Event()
    clients = work.run(4, stop)
    starting = None
    try:
        time.sleep(2)
        down = time.monotonic()
        finish(db_script("stop"))
        stopped = time.monotonic()
        time.sleep(DOWN_SECONDS)
        starting = db_script("start")
        wait_for_database()
        up = time.monotonic()
        rounds = []
        while True:
            failing = probe_all(server)
            rounds.append(failing)
            if not failing or time.monotonic() - up > RECOVERY_LIMIT:
                break
            time.sleep(0.2)
        recovered = time.monotonic()
        # The script's own work after the server is up (role, database) is not the server's
        # recovery, so it is waited for only now.
        finish(starting)
        time.sleep(1)
    finally:
        stop.set()
        for c in clients:
            c.join()
        # Whatever failed above, the tests and stages after this one need the server running.
        if starting is not None:
            starting.wait(timeout=120)
        db_script("start").communicate(timeout=120)

    assert server.proc.poll() is None, server.logs()[1]
    assert failing == [], failing
    events = work.tally.events
    slowest = max(end - start for start, end, *_ in events)
    assert slowest < LONGEST_ANSWER, slowest
    # While the database was away every request got an answer: a JSON error envelope on the
    # database routes, never a dropped connection or a crash.
    during = [e for e in events if e[0] >= stopped and e[1] <= up]
    assert during, "no request ran during the outage"
    outcomes = collections.Counter((route, status) for _, _, route, status, _ in during)
    assert all(status is not None and status < 500 for _, status in outcomes), outcomes
    messages = collections.Counter(m for *_, status, m in during if status and status >= 400)
    # A new connection is refused then; afterwards no route may keep failing.
    after = [e for e in events if e[0] >= recovered]
    assert after and all(s is not None and s < 500 for _, _, _, s, _ in after)
    assert ("submit_vote", 200) in {(route, s) for _, _, route, s, _ in after}
    # The fixture's connection died with the database; look with a new one.
    fresh = dbutil.connect()
    try:
        assert invariants.violations(fresh) == []
        tables = invariants.summary(fresh)
    finally:
        fresh.close()
    by_route = collections.defaultdict(collections.Counter)
    for _, _, route, status, _ in during:
        by_route[route][str(status)] += 1
    figures.report("database outage", stop_seconds=round(stopped - down, 2),
                   down_seconds=round(up - stopped, 2),
                   recovery_seconds=round(recovered - up, 2), probe_rounds=len(rounds),
                   failing_at_first_probe=rounds[0],
                   requests_total=len(events), requests_during_outage=len(during),
                   answered_during_outage=dict(collections.Counter(
                       str(status) for *_, status, _ in during)),
                   during_outage_by_route={r: dict(c) for r, c in sorted(by_route.items())},
                   error_messages_during_outage=dict(messages.most_common(8)),
                   slowest_answer_seconds=round(slowest, 3),
                   tables=tables)
