"""Write transactions that the database breaks off to end a deadlock run again from their start.

The deadlocks are real, on both databases: a trigger of the test's own makes a handler's
write lock probe row 2k and then wait for row 2k-1 (k counts the trigger's runs), while a
transaction of the test's own holds every odd row and, once the handler waits, asks for row
2k. The database fails the handler's transaction: on PostgreSQL it has waited longer, on
MariaDB it has written less.
"""

import base64
import re
import threading
import time

import pytest

import dbutil
import test_alat
from test_vote import add_artists, store_account, submit, table_counts

PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhg"
                       "GAWjR9awAAAABJRU5ErkJggg==")
RETRY_LINE = re.compile(r"retrying transaction \(try (\d+) of \d+\) after: (.*)")
PG_TRIGGER = """
CREATE OR REPLACE FUNCTION retry_cross() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE k BIGINT := nextval('retry_try');
BEGIN
  UPDATE retry_probe SET n = n + 1 WHERE id = 2 * k;
  UPDATE retry_probe SET n = n + 1 WHERE id = 2 * k - 1;
  RETURN NEW;
END $$"""
MARIADB_TRIGGER = """
CREATE TRIGGER retry_cross_{event} BEFORE {event} ON {table} FOR EACH ROW BEGIN
  DECLARE k BIGINT;
  SET k = NEXTVAL(retry_try);
  UPDATE retry_probe SET n = n + 1 WHERE id = 2 * k;
  UPDATE retry_probe SET n = n + 1 WHERE id = 2 * k - 1;
END"""


def waiting_for_the_second_lock(conn):
    """Whether a session of the test database runs the trigger's lock of row 2k-1, which
    waits while the test's transaction holds that row."""
    if dbutil.KIND == "postgres":
        return dbutil.fetchone(conn, "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                     "current_database() AND wait_event_type = 'Lock'")[0]
    # MariaDB does not list every lock wait in innodb_trx; the statement running tells.
    return dbutil.fetchone(conn, "SELECT COUNT(*) FROM information_schema.processlist WHERE "
                                 "db = DATABASE() AND id <> CONNECTION_ID() AND info LIKE %s",
                           ("%retry_probe SET n = n + 1 WHERE id = 2 * %- 1%",))[0]


class Crossing:
    """Deadlocks the handler's transaction `rounds` times, then lets it through."""

    def __init__(self, db, table, events, rounds):
        self.db, self.rounds = db, rounds
        self.crossed = 0
        self.failure = None
        for statement in ["DROP TABLE IF EXISTS retry_probe", "DROP TABLE IF EXISTS retry_weight",
                          "DROP SEQUENCE IF EXISTS retry_try",
                          "CREATE TABLE retry_probe (id BIGINT PRIMARY KEY, n BIGINT)",
                          "CREATE TABLE retry_weight (n BIGINT)",
                          # MariaDB would hand out numbers cached by an earlier sequence.
                          "CREATE SEQUENCE retry_try" +
                          ("" if dbutil.KIND == "postgres" else " NOCACHE")]:
            dbutil.execute(db, statement)
        dbutil.execute(db, "INSERT INTO retry_probe (id, n) VALUES " +
                           ", ".join(f"({i}, 0)" for i in range(1, 2 * rounds + 1)))
        self.triggers = []
        if dbutil.KIND == "postgres":
            dbutil.execute(db, PG_TRIGGER)
            dbutil.execute(db, f"CREATE TRIGGER retry_cross BEFORE {' OR '.join(events)} ON "
                               f"{dbutil.q(table)} FOR EACH ROW EXECUTE FUNCTION retry_cross()")
            self.triggers.append(f"DROP TRIGGER retry_cross ON {dbutil.q(table)}")
        else:
            for event in events:
                dbutil.execute(db, MARIADB_TRIGGER.format(event=event, table=dbutil.q(table)))
                self.triggers.append(f"DROP TRIGGER retry_cross_{event}")
        self.answered = threading.Event()
        self.holding = threading.Event()
        self.thread = threading.Thread(target=self._hold)
        self.thread.start()
        assert self.holding.wait(timeout=10)

    def _hold(self):
        holder = dbutil.connect()
        try:
            dbutil.execute(holder, "BEGIN")
            dbutil.execute(holder, "INSERT INTO retry_weight (n) VALUES " +
                                   ", ".join(["(0)"] * 50))
            for k in range(1, self.rounds + 1):  # by key: a scan would lock the even rows too
                dbutil.execute(holder, "SELECT id FROM retry_probe WHERE id = %s FOR UPDATE",
                               (2 * k - 1,))
            self.holding.set()
            for k in range(1, self.rounds + 1):
                deadline = time.time() + 20
                while not waiting_for_the_second_lock(self.db):
                    if self.answered.is_set() or time.time() > deadline:
                        return
                    time.sleep(0.01)
                # PostgreSQL fails whichever waiter looks for a cycle first, a deadlock time-out
                # after it began to wait: a head start keeps that the handler on a busy host.
                if dbutil.KIND == "postgres":
                    time.sleep(0.5)
                dbutil.execute(holder, "SELECT id FROM retry_probe WHERE id = %s FOR UPDATE",
                               (2 * k,))
                self.crossed += 1
        except Exception as e:  # the holder must never be the one that fails
            self.failure = e
        finally:
            dbutil.execute(holder, "ROLLBACK")
            holder.close()

    def finish(self):
        self.answered.set()
        self.thread.join(timeout=30)
        for statement in self.triggers:
            dbutil.execute(self.db, statement)
        assert self.failure is None, self.failure


def retries(server, expected):
    """The retry lines of the server's log, once `expected` of them are there (the server
    writes its standard output in batches) or after five seconds."""
    deadline = time.time() + 5
    while True:
        found = [(int(m.group(1)), m.group(2)) for m in RETRY_LINE.finditer(server.logs()[0])]
        if len(found) >= expected or time.time() > deadline:
            return found


def conflict(code):
    return {"40P01": "deadlock detected (SQLSTATE 40P01)",
            "1213": "deadlock found when trying to get lock (error 1213)"}[code]


CONFLICT = conflict("40P01" if dbutil.KIND == "postgres" else "1213")


def vote(srv, db):
    add_artists(db, ["A", "B", "C"], lastpos={"C": 1})
    store_account(srv, "r@example.com")
    return lambda: submit(srv, email="r@example.com", dj1="A", dj2="B", dj3="C", dj4="a")


def pool_intake(srv, db):
    return lambda: srv.post("/api/v1/vote/", data={"user_nama": "p@example.com",
                                                    "user_pass": "pw"})


def equipment_creation(srv, db):
    token = test_alat.token(db, 7)  # stores the user and its session first
    return lambda: srv.post("/api/v1/alat/", json={"nama": "Bor"}, params={"token": token})


def user_update(srv, db):
    dbutil.execute(db, 'INSERT INTO "user" (user_id, level_id, user_nama, user_email, user_pass, '
                       "user_votes, photo, id_tmp_email, last_ip) VALUES "
                       "(1, 1, 'Joko', 'joko@x', 'h', 0, '', 0, '')")
    return lambda: srv.put("/api/v1/users/1", json={"user_nama": "Jaka"})


def user_creation(srv, db):
    return lambda: srv.post("/api/v1/users/", files={
        "user_nama": (None, "Eka"), "user_avatar": ("me.png", PNG, "image/png")})


@pytest.mark.parametrize("request_of, table, events, stored", [
    (vote, "data_akun", ["INSERT"], {"data_akun": 1, "log_vote": 1}),
    # Held back on PostgreSQL until the next statement, then until the commit.
    (vote, "log_vote", ["INSERT"], {"data_akun": 1, "log_vote": 1}),
    (vote, "vote_artist", ["UPDATE"], {"data_akun": 1, "log_vote": 1}),
    (pool_intake, "tmp_email", ["INSERT"], {"tmp_email": 1}),
    (equipment_creation, "m_alat", ["INSERT"], {"m_alat": 1}),
    (user_update, "user", ["UPDATE"], {"user": 1}),
    # After the avatar was stored: the next try does not store it again.
    (user_creation, "user", ["UPDATE"], {"user": 1}),
])
def test_a_deadlocked_transaction_runs_again_and_succeeds(make_server, db, request_of, table,
                                                         events, stored):
    srv = make_server(GCS_WHERE_FILE_STORED="local")
    send = request_of(srv, db)
    crossing = Crossing(db, table, events, rounds=1)
    try:
        r = send()
    finally:
        crossing.finish()
    assert r.status_code == 200, r.text
    assert crossing.crossed == 1
    assert retries(srv, 1) == [(2, CONFLICT)]
    assert {t: dbutil.fetchone(db, f"SELECT COUNT(*) FROM {dbutil.q(t)}")[0]
            for t in stored} == stored
    if request_of is vote:
        assert dbutil.fetchall(db, "SELECT va_nama, va_nowvote, va_lastpos FROM vote_artist "
                                   "ORDER BY va_id") == [("A", 2, 1), ("B", 1, 0), ("C", 1, 0)]
    if request_of is user_creation:
        assert len(list((srv.dir / "public").rglob("*.png"))) == 1


@pytest.mark.parametrize("table, message", [
    ("data_akun", "Data gagal ditambahkan"),
    ("log_vote", "gagal membuat log vote: "),
])
def test_a_deadlock_that_persists_ends_after_the_last_try(make_server, db, table, message):
    srv = make_server(MAIN_DB_TX_RETRIES="4")
    send = vote(srv, db)
    crossing = Crossing(db, table, ["INSERT"], rounds=5)
    try:
        r = send()
    finally:
        crossing.finish()
    assert r.status_code == 400
    assert r.json()["meta"]["message"].startswith(message), r.text
    assert crossing.crossed == 5
    assert retries(srv, 4) == [(n, CONFLICT) for n in range(2, 6)]
    assert table_counts(db) == {"data_akun": 0, "log_vote": 0}
