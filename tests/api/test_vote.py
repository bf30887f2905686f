"""Account pool, vote submission, tally and rotation, timing log and dashboard."""

import concurrent.futures
import datetime
import random
import time

import pytest

import conftest
import dbutil
import figures
import invariants


def add_artists(db, names, lastpos=None, targets=("100", "20")):
    for i, name in enumerate(names, start=1):
        dbutil.execute(db, "INSERT INTO vote_artist (va_id, va_nama, va_target, va_target_mix, "
                           "va_nowvote, va_lastpos, va_selisih) VALUES (%s, %s, %s, %s, 0, %s, 0)",
                       (i, name, targets[0], targets[1], (lastpos or {}).get(name, 0)))


def artists(db):
    rows = dbutil.fetchall(db, "SELECT va_nama, va_nowvote, va_lastpos FROM vote_artist "
                               "ORDER BY va_id")
    return {name: (count, pos) for name, count, pos in rows}


def store_account(server, address, password="pw"):
    r = server.post("/api/v1/vote/", data={"user_nama": address, "user_pass": password})
    assert r.status_code == 200, r.text
    return r.json()["data"]


def submit(server, **fields):
    return server.post("/api/v1/vote/submit_vote", data=fields)


def table_counts(db):
    return {t: dbutil.fetchone(db, f'SELECT COUNT(*) FROM "{t}"')[0]
            for t in ("data_akun", "log_vote")}


def test_store_and_look_up_accounts(server, db):
    first = store_account(server, "x@example.com", "y")
    assert first["te_nama_depan"] == first["te_nama_belakang"] == first["te_email"] == "x@example.com"
    assert first["te_pass"] == "y" and first["te_flag"] == 0 and first["ip"] == ""
    assert first["te_update"] == first["jam"] and first["te_update"].endswith("+07:00")
    store_account(server, "x@example.com", "z")

    r = server.get("/api/v1/vote/accountsc", params={"email": "x@example.com"})
    body = r.json()
    assert r.status_code == 200 and body["meta"]["message"] == "Account found"
    assert body["data"]["te_id"] == first["te_id"] and body["data"]["te_pass"] == "y"
    assert body["pagination"] is None

    for params, message in [({}, "Email is required"), ({"email": "nobody@x"}, "Email not found")]:
        r = server.get("/api/v1/vote/accountsc", params=params)
        assert (r.status_code, r.json()["meta"]["message"]) == (400, message)


def test_a_lookup_that_failed_is_no_missing_account(make_server, db):
    def answers(srv):
        looked_up = srv.get("/api/v1/vote/accountsc", params={"email": "x@example.com"})
        voted = submit(srv, email="x@example.com", dj1="A")
        return [(r.status_code, r.json()["meta"]["message"]) for r in (looked_up, voted)]

    failed = [(400, "Gagal mengambil data")] * 2
    assert answers(make_server(MAIN_DB_IS_PORT="none")) == failed
    # A server that has not prepared the lookup yet, so that the table's absence shows.
    server = make_server()
    dbutil.execute(db, "ALTER TABLE tmp_email RENAME TO tmp_email_away")
    try:
        assert answers(server) == failed
    finally:
        dbutil.execute(db, "ALTER TABLE tmp_email_away RENAME TO tmp_email")
    assert answers(server) == [(400, "Email not found"),
                               (400, "Email tidak ditemukan di tmp_email")]


def test_store_accepts_empty_bodies_and_refuses_bad_json(server, db):
    r = server.post("/api/v1/vote/", json={})
    assert r.status_code == 200 and r.json()["data"]["te_email"] == ""
    r = server.post("/api/v1/vote/", data="{not json", headers={"Content-Type": "application/json"})
    assert r.status_code == 400 and r.json()["meta"]["message"] == "Error"


def test_vote_stores_row_tally_log_and_flag(server, db):
    add_artists(db, ["A", "B", "C", "D", "E"], lastpos={"C": 1})
    store_account(server, "v@example.com", "secret")
    r = submit(server, email="v@example.com", dj1="a", dj2="b", dj3="c", dj4="d", dj5="e",
               status="ok", account_type="3")
    assert r.status_code == 200, r.text
    body = r.json()
    conftest.assert_meta(body, "Data berhasil ditambahkan", paginated=False)
    data = body["data"]
    assert data["da_id"] > 0
    assert data["da_nama"] == "v@example.com v@example.com"
    assert data["da_email"] == data["da_userlogin"] == "v@example.com"
    assert data["da_userpass"] == "secret" and data["da_flag"] == 1 and data["da_updateby"] == 0
    assert data["da_vote_for"] == "A,B,C,D,E" and data["da_type"] == "Facebook"
    assert data["status"] == "ok" and data["da_created"].endswith("+07:00")

    assert artists(db) == {"A": (1, 1), "B": (1, 0), "C": (1, 0), "D": (1, 0), "E": (1, 0)}
    assert dbutil.fetchone(db, "SELECT te_flag FROM tmp_email")[0] == 111
    log = dbutil.fetchone(db, "SELECT lv_email, lv_userid, lv_range_day, lv_range_hours, "
                              "lv_range_minute FROM log_vote")
    assert log == ("v@example.com", 0, 0, 0, 0)


@pytest.mark.parametrize("account_type, name", [(None, "Default Random"), ("1", "Gsuite"),
                                                ("2", "Gmail"), ("4", "email"), ("-1", "email")])
def test_account_type_names(server, db, account_type, name):
    store_account(server, "t@example.com")
    fields = {"email": "t@example.com"}
    if account_type is not None:
        fields["account_type"] = account_type
    assert submit(server, **fields).json()["data"]["da_type"] == name


def test_rotation_and_repeated_choices(server, db):
    add_artists(db, ["A", "B", "C"], lastpos={"A": 1})
    store_account(server, "r1@example.com")
    store_account(server, "r2@example.com")
    # The same artist first and third: cleared, then marked again; counted twice.
    assert submit(server, email="r1@example.com", dj1="a", dj2="b", dj3="A").status_code == 200
    assert artists(db)["A"] == (2, 1)
    # All five positions, mixed case, an unknown name and empties.
    assert submit(server, email="r2@example.com", dj1="b", dj2="B", dj3="nobody", dj4="b",
                  dj5="").status_code == 200
    assert artists(db) == {"A": (2, 1), "B": (4, 1), "C": (0, 0)}
    assert dbutil.fetchone(db, "SELECT da_vote_for FROM data_akun WHERE da_email = %s",
                           ("r2@example.com",))[0] == "B,B,NOBODY,B,"


def test_only_email_counts_nobody_but_marks_account(server, db):
    add_artists(db, ["A"])
    store_account(server, "e@example.com")
    r = submit(server, email="e@example.com")
    assert r.status_code == 200 and r.json()["data"]["da_vote_for"] == ",,,,"
    assert artists(db) == {"A": (0, 0)}
    assert dbutil.fetchone(db, "SELECT te_flag FROM tmp_email")[0] == 111


def test_second_vote_and_unknown_address_are_refused(server, db):
    add_artists(db, ["A"])
    store_account(server, "d@example.com")
    assert submit(server, email="d@example.com", dj1="A").status_code == 200
    before = (table_counts(db), artists(db))
    r = submit(server, email="d@example.com", dj1="A")
    assert r.status_code == 400
    assert r.json()["meta"]["message"] == "email d@example.com sudah pernah digunakan untuk vote"
    r = submit(server, email="missing@example.com", dj1="A")
    assert r.json()["meta"]["message"] == "Email tidak ditemukan di tmp_email"
    assert r.json()["pagination"] is None and r.json()["data"] is None
    assert (table_counts(db), artists(db)) == before


def test_empty_address_votes_through_its_pool_row_any_number_of_times(server, db):
    add_artists(db, ["A"])
    store_account(server, "")
    for _ in range(2):  # the second finds the row flagged already
        r = submit(server, email="", dj1="A")
        assert r.status_code == 200, r.text
    assert table_counts(db) == {"data_akun": 2, "log_vote": 2}
    assert artists(db) == {"A": (2, 1)}


def test_flagged_account_without_vote_can_vote(server, db):
    store_account(server, "f@example.com")
    dbutil.execute(db, "UPDATE tmp_email SET te_flag = 111")
    assert submit(server, email="f@example.com").status_code == 200


@pytest.mark.parametrize("break_sqls, mend_sql, message", [
    # The marker read fails while the vote's later writes are not written yet.
    (["UPDATE vote_artist SET va_lastpos = NULL WHERE va_nama = 'C'"], None,
     "gagal cek lastpos DJ3: "),
    # The timing row and the tally are sent after their steps returned; a failure still
    # answers in its own step's words.
    (["ALTER TABLE log_vote ADD CONSTRAINT lv_test_user CHECK (lv_userid <> 0)"],
     "ALTER TABLE log_vote DROP CONSTRAINT lv_test_user", "gagal membuat log vote: "),
    (["UPDATE vote_artist SET va_lastpos = 1 WHERE va_nama = 'C'",
      "ALTER TABLE vote_artist ADD CONSTRAINT va_test_c CHECK (va_nama <> 'C' OR va_lastpos = 1)"],
     "ALTER TABLE vote_artist DROP CONSTRAINT va_test_c", "gagal update lastpos DJ3 ke 0: "),
    (["ALTER TABLE vote_artist ADD CONSTRAINT va_test_a CHECK (va_nama <> 'A' OR va_lastpos = 0)"],
     "ALTER TABLE vote_artist DROP CONSTRAINT va_test_a", "gagal update lastpos DJ1 ke 1: "),
    (["UPDATE vote_artist SET va_nowvote = 9223372036854775807 WHERE va_nama = 'B'"], None,
     "gagal update vote untuk B: "),
])
def test_failing_step_rolls_everything_back(server, db, break_sqls, mend_sql, message):
    add_artists(db, ["A", "B", "C"])
    store_account(server, "n@example.com")
    for statement in break_sqls:
        dbutil.execute(db, statement)
    try:
        before = artists(db)
        r = submit(server, email="n@example.com", dj1="A", dj2="B", dj3="C")
        assert r.status_code == 400
        assert r.json()["meta"]["message"].startswith(message), r.json()["meta"]["message"]
        assert r.json()["data"] is None
        assert table_counts(db) == {"data_akun": 0, "log_vote": 0}
        assert artists(db) == before
        assert dbutil.fetchone(db, "SELECT te_flag FROM tmp_email")[0] == 0
    finally:
        if mend_sql:
            dbutil.execute(db, mend_sql)
    # The server's connections are fine afterwards.
    assert submit(server, email="n@example.com", dj1="C").status_code == 200


@pytest.mark.parametrize("stored, days, hours, minutes", [
    ("base_minus_1d2h3m", 1, 2, 3),
    ("future_1h", 0, -1, 0),
])
def test_timing_log_ranges(server, db, stored, days, hours, minutes):
    store_account(server, "l@example.com")
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    base = now - datetime.timedelta(days=1, hours=2, minutes=3) if stored.startswith("base") \
        else now + datetime.timedelta(hours=1, seconds=30)
    dbutil.execute(db, "UPDATE tmp_email SET te_update = %s",
                   (base if dbutil.KIND == "postgres" else base.replace(tzinfo=None),))
    assert submit(server, email="l@example.com").status_code == 200
    row = dbutil.fetchone(db, "SELECT lv_range_day, lv_range_hours, lv_range_minute "
                              "FROM log_vote")
    assert row == (days, hours, minutes)


def test_dashboard(server, db):
    r = server.get("/api/v1/dashboard/summary")
    assert r.status_code == 200 and r.json()["data"] is None and r.json()["pagination"] == []
    rows = [(2, "B", "200", "10", 100), (1, "A", "200", "30", 100), (3, "C", "200", "30", 40),
            (4, "D", "0", "0", 0), (5, "E", "0", "5", 2)]
    for row in rows:
        dbutil.execute(db, "INSERT INTO vote_artist (va_id, va_nama, va_target, va_target_mix, "
                           "va_nowvote, va_lastpos, va_selisih) VALUES (%s,%s,%s,%s,%s,0,0)", row)
    body = server.get("/api/v1/dashboard/summary").json()
    assert body["meta"]["message"] == "Data berhasil diambil"
    got = [(d["va_id"], d["vote"], d["vote_mix"], d["vote_total"], d["progress"])
           for d in body["data"]]
    assert got == [(1, 75, 25, 100, 43.48), (2, 90, 10, 100, 47.62), (3, 0, 40, 40, 17.39),
                   (4, 0, 0, 0, 0), (5, 2, 1, 3, 40)]
    assert body["data"][0] == {"va_id": 1, "artist": "A", "target": 200, "target_mix": 30,
                               "va_nowvote": 100, "vote": 75, "vote_mix": 25, "vote_total": 100,
                               "progress": 43.48}

    dbutil.execute(db, "UPDATE vote_artist SET va_target = 'many' WHERE va_id = 4")
    r = server.get("/api/v1/dashboard/summary")
    assert r.status_code == 400 and r.json()["pagination"] == []
    assert r.json()["meta"]["message"].startswith("failed to fetch vote dashboard info: ")


def test_one_vote_per_address_across_two_processes(make_server, db):
    add_artists(db, ["A", "B", "C"])
    servers = [make_server(), make_server()]
    store_account(servers[0], "race@example.com")
    with concurrent.futures.ThreadPoolExecutor(20) as pool:
        answers = list(pool.map(
            lambda i: submit(servers[i % 2], email="race@example.com", dj1="A", dj2="B", dj3="C"),
            range(20)))
    codes = sorted(a.status_code for a in answers)
    assert codes == [200] + [400] * 19
    assert all(a.json()["meta"]["message"] ==
               "email race@example.com sudah pernah digunakan untuk vote"
               for a in answers if a.status_code == 400)
    assert artists(db) == {"A": (1, 1), "B": (1, 0), "C": (1, 0)}
    assert table_counts(db) == {"data_akun": 1, "log_vote": 1}


def test_parallel_votes_never_lose_a_count(make_server, db):
    names = [f"ART{i}" for i in range(10)]
    add_artists(db, names)
    server = make_server()
    dbutil.execute(db, "INSERT INTO tmp_email (te_namadepan, te_namabelakang, te_email, te_pass, "
                       "te_flag, ip) VALUES " + ", ".join(["(%s, %s, %s, 'pw', 0, '')"] * 300),
                   [v for i in range(300) for v in (f"p{i}", f"p{i}", f"p{i}@example.com")])
    rng = random.Random(7)
    ballots = [[rng.choice(names).lower() for _ in range(5)] for _ in range(300)]

    def vote(i):
        b = ballots[i]
        return submit(server, email=f"p{i}@example.com", dj1=b[0], dj2=b[1], dj3=b[2],
                      dj4=b[3], dj5=b[4]).status_code

    with concurrent.futures.ThreadPoolExecutor(32) as pool:
        codes = list(pool.map(vote, range(300)))
    assert codes == [200] * 300
    mentions = {n: 0 for n in names}
    for b in ballots:
        for choice in b:
            mentions[choice.upper()] += 1
    assert {n: c for n, (c, _) in artists(db).items()} == mentions


def test_overlapping_votes_all_count_run_after_run(make_server, db):
    # Every vote names all five artists, in its own order: each vote locks every artist row
    # while votes for the other pool accounts run at the same moment.
    names = ["DJA", "DJB", "DJC", "DJD", "DJE"]
    server = make_server()
    rng = random.Random(18)
    seen = 0
    for run in range(10):
        dbutil.truncate_all(db)
        add_artists(db, names)
        dbutil.execute(db, "INSERT INTO tmp_email (te_namadepan, te_namabelakang, te_email, "
                           "te_pass, te_flag, ip) VALUES " +
                       ", ".join(["(%s, %s, %s, 'pw', 0, '')"] * 500),
                       [v for i in range(500) for v in (f"o{i}", f"o{i}", f"o{i}@example.com")])
        ballots = [[n.lower() for n in rng.sample(names, 5)] for _ in range(500)]

        def vote(i):
            b = ballots[i]
            r = submit(server, email=f"o{i}@example.com", dj1=b[0], dj2=b[1], dj3=b[2],
                       dj4=b[3], dj5=b[4])
            return r.status_code, r.json()["meta"]["message"]

        with concurrent.futures.ThreadPoolExecutor(500) as pool:
            answers = list(pool.map(vote, range(500)))
        failed = [message for code, message in answers if code != 200]
        assert failed == [], f"run {run}: {len(failed)} failed votes, first: {failed[0]}"
        assert {n: c for n, (c, _) in artists(db).items()} == {n: 500 for n in names}
        assert invariants.violations(db) == []
        retried = server.logs()[0].count("retrying transaction")
        figures.report("overlapping votes", run=run + 1, votes=500, failed=len(failed),
                       retries=retried - seen)
        seen = retried


def open_transactions(db):
    """Transactions left open by the server's connections (the test's own excluded)."""
    if dbutil.KIND == "postgres":
        return dbutil.fetchone(db, "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                   "current_database() AND state LIKE 'idle in transaction%%' "
                                   "AND pid <> pg_backend_pid()")[0]
    # innodb_trx lists the whole server's transactions: only this database's count.
    return dbutil.fetchone(db, "SELECT COUNT(*) FROM information_schema.innodb_trx t JOIN "
                               "information_schema.processlist p ON p.id = "
                               "t.trx_mysql_thread_id WHERE p.db = DATABASE() "
                               "AND p.id <> CONNECTION_ID()")[0]


def test_a_vote_caught_in_a_deadlock_on_the_artists_runs_again(make_server, db):
    # Another transaction holds B, the vote locks A and waits for B, then the other asks
    # for A: the database breaks the cycle by failing the vote, which runs again once the
    # other transaction is gone.
    add_artists(db, ["A", "B", "C"])
    server = make_server()
    store_account(server, "cycle@example.com")
    holder = dbutil.connect()
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        try:
            dbutil.execute(holder, "BEGIN")
            # More written than the vote has written: MySQL then fails the vote, not this.
            for _ in range(10):
                dbutil.execute(holder, "INSERT INTO log_vote (lv_email, lv_userid, lv_datereq, "
                                       "lv_datesend, lv_range_day, lv_range_hours, "
                                       "lv_range_minute, lv_range_second) VALUES "
                                       "('held', 0, NULL, NULL, 0, 0, 0, 0)")
            dbutil.execute(holder, "SELECT va_id FROM vote_artist WHERE va_id = 2 FOR UPDATE")
            answer = pool.submit(submit, server, email="cycle@example.com", dj1="A", dj2="B",
                                 dj3="C")
            time.sleep(0.5)
            dbutil.execute(holder, "SELECT va_id FROM vote_artist WHERE va_id = 1 FOR UPDATE")
        finally:
            dbutil.execute(holder, "ROLLBACK")
            holder.close()
        r = answer.result(timeout=30)
    assert r.status_code == 200, r.text
    assert "retrying transaction (try 2 of 9) after: deadlock" in server.logs()[0]
    assert table_counts(db) == {"data_akun": 1, "log_vote": 1}
    assert artists(db) == {"A": (1, 1), "B": (1, 0), "C": (1, 0)}
    assert open_transactions(db) == 0


def test_votes_waiting_on_a_lock_do_not_hold_up_other_requests(server, db):
    # More waiting votes than the server has I/O threads: a handler that waited for the
    # database by blocking its thread would stall every other connection of that thread.
    add_artists(db, ["A", "B", "C"])
    waiting = 6
    for i in range(waiting):
        store_account(server, f"queue{i}@example.com")
    store_account(server, "free@example.com")
    holder = dbutil.connect()
    with concurrent.futures.ThreadPoolExecutor(2 * waiting) as pool:
        # Idle pooled connections for every vote, so that none has to leave the loop to
        # open one.
        for _ in range(3):
            list(pool.map(lambda _: server.get("/api/v1/dashboard/summary"), range(2 * waiting)))
        try:
            dbutil.execute(holder, "BEGIN")
            dbutil.execute(holder, "SELECT va_id FROM vote_artist WHERE va_id = 1 FOR UPDATE")
            votes = [pool.submit(submit, server, email=f"queue{i}@example.com", dj1="A",
                                 dj2="B", dj3="C") for i in range(waiting)]
            time.sleep(0.5)
            assert not any(v.done() for v in votes)
            for _ in range(3):
                r = server.get("/api/v1/vote/accountsc", params={"email": "free@example.com"},
                               timeout=5)
                assert r.status_code == 200, r.text
                assert server.get("/api/v1/dashboard/summary", timeout=5).status_code == 200
        finally:
            dbutil.execute(holder, "ROLLBACK")
            holder.close()
        assert [v.result(timeout=30).status_code for v in votes] == [200] * waiting
    assert artists(db)["A"][0] == waiting
