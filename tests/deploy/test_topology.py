"""Several instances on one database: nginx with the shipped upstream rules in front of three
instances, PgBouncer in transaction mode between them and PostgreSQL. Votes, lookups and
dashboard reads run through nginx while one instance is killed (SIGKILL) and started again;
afterwards every vote answered 200 is stored once, the vote tables agree, and PostgreSQL never
had more connections than PgBouncer's pool."""

import collections
import itertools
import random
import re
import threading
import time

import requests

import dbutil
import figures
import invariants
import load
from nginx import Nginx
from pgbouncer import PgBouncer
from server_process import API_KEY, Server, base_env, free_port
from shared_db import own_database, prepare_pooled

DURATION = 32.0
KILL_AT = 10.0
RESTART_AT = 15.0
POOL_SIZE = 20
VOTERS, LOOKERS, DASHBOARDS = 4, 3, 2
# Votes held waiting for their pool account's row lock when the instance is killed, spread
# over the three instances by nginx: those on the killed one are cut off mid-transaction.
HELD = 9


class Client:
    """One thread of the load: its requests through nginx, each with its own request id."""

    def __init__(self, base, name, answers, lock):
        self.base = base
        self.name = name
        self.session = requests.Session()
        self.answers = answers
        self.lock = lock
        self.count = itertools.count()

    def send(self, route, method, path, **kw):
        rid = f"{self.name}-{next(self.count)}"
        headers = {"x-api-key": API_KEY, "X-Request-Id": rid}
        start = time.monotonic()
        try:
            r = self.session.request(method, self.base + path, headers=headers, timeout=30, **kw)
            answer = (r.status_code, r.headers.get("Content-Type", ""), r.text)
        except requests.RequestException as e:
            answer = (None, "", type(e).__name__)
            self.session = requests.Session()
        with self.lock:
            self.answers.append((route, rid, start, *answer))
        return answer[0]


def run_load(base, addresses, stop, answers, lock, voted):
    """Starts the clients; each answer goes to `answers`, each vote's status to `voted`."""
    rng = random.Random(7)
    slices = [addresses[i::VOTERS] for i in range(VOTERS)]

    def voter(n):
        client = Client(base, f"vote{n}", answers, lock)
        for address in slices[n]:
            if stop.is_set():
                return
            choices = rng.sample(load.ARTISTS, 5)
            fields = {"email": address, "status": "topology", "account_type": "1"}
            fields.update({f"dj{i}": c for i, c in enumerate(choices, start=1)})
            status = client.send("vote", "POST", "/api/v1/vote/submit_vote", data=fields)
            with lock:
                voted[address] = status

    def looker(n):
        client = Client(base, f"look{n}", answers, lock)
        while not stop.is_set():
            client.send("lookup", "GET", "/api/v1/vote/accountsc",
                        params={"email": random.choice(addresses)})

    def dashboard(n):
        client = Client(base, f"dash{n}", answers, lock)
        while not stop.is_set():
            client.send("dashboard", "GET", "/api/v1/dashboard/summary")

    threads = ([threading.Thread(target=voter, args=(n,)) for n in range(VOTERS)]
               + [threading.Thread(target=looker, args=(n,)) for n in range(LOOKERS)]
               + [threading.Thread(target=dashboard, args=(n,)) for n in range(DASHBOARDS)])
    for t in threads:
        t.start()
    return threads


class HeldVotes:
    """Votes that wait on their accounts' row locks, held by a session of the test's own,
    until released."""

    def __init__(self, base, name, answers, lock, voted):
        self.conn = dbutil.connect(name)
        dbutil.execute(self.conn, "BEGIN")
        dbutil.execute(self.conn, "SELECT te_id FROM tmp_email WHERE te_email LIKE 'held%%' "
                                  "FOR UPDATE")
        self.threads = []
        for i in range(HELD):
            client = Client(base, f"held{i}", answers, lock)
            address = f"held{i}@pool.test"

            def send(client=client, address=address):
                fields = {"email": address, "status": "held", "dj1": "ART0", "dj2": "ART1",
                          "dj3": "ART2", "dj4": "ART3", "dj5": "ART4"}
                status = client.send("vote", "POST", "/api/v1/vote/submit_vote", data=fields)
                with lock:
                    voted[address] = status
            self.threads.append(threading.Thread(target=send))
            self.threads[-1].start()
            time.sleep(0.05)  # one at a time, so that nginx spreads them
        waiting = 0
        deadline = time.monotonic() + 30
        while waiting < HELD and time.monotonic() < deadline:
            time.sleep(0.05)
            waiting = dbutil.fetchone(
                self.conn, "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = %s AND "
                           "wait_event_type = 'Lock' AND query LIKE '%%FROM tmp_email%%FOR UPDATE'",
                (name,))[0]
        sessions = dbutil.fetchall(self.conn, "SELECT state, wait_event_type, left(query, 60) "
                                              "FROM pg_stat_activity WHERE datname = %s", (name,))
        assert waiting == HELD, (f"{waiting} of {HELD} votes wait for their rows; sessions: "
                                 f"{sessions}; answers: {[a for a in answers if 'held' in a[1]]}")

    def release(self):
        dbutil.execute(self.conn, "ROLLBACK")
        self.conn.close()
        for t in self.threads:
            t.join()


def sample_backends(database, stop, seen):
    """The number of PostgreSQL sessions in `database`, every 0.1 s, from a session in
    another database."""
    conn = dbutil.connect()
    try:
        while not stop.is_set():
            seen.append(dbutil.fetchone(
                conn, "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = %s",
                (database,))[0])
            time.sleep(0.1)
    finally:
        conn.close()


def upstreams_by_rid(lines):
    """For each request id in nginx's access log: its status and the instances it reached."""
    out = {}
    for line in lines:
        rid = re.search(r"rid=(\S+)$", line)
        status = re.search(r'" (\d{3}) ', line)
        if rid and status:
            out[rid.group(1)] = (int(status.group(1)), re.findall(r"127\.0\.0\.1:(\d+)", line))
    return out


def test_three_instances_behind_nginx_and_pgbouncer_survive_a_killed_instance(tmp_path):
    addresses = [f"topo{i}@pool.test" for i in range(6000)]
    with own_database("topology") as name:
        prepare_pooled(name, tmp_path, addresses + [f"held{i}@pool.test" for i in range(HELD)])
        with PgBouncer([name], pool_size=POOL_SIZE) as bouncer:
            ports = [free_port() for _ in range(3)]

            def start(i, generation=0):
                directory = tmp_path / f"instance{i}-{generation}"
                directory.mkdir()
                return Server(directory, base_env(
                    MAIN_DB_PORT=str(bouncer.port), MAIN_DB_NAME=name, MAIN_PORT=str(ports[i]),
                    MAIN_DB_TRANSACTION_POOLER="true"))

            instances = [start(i) for i in range(3)]
            nginx = Nginx(ports)
            try:
                drive(name, nginx, instances, start, ports, addresses)
            finally:
                nginx.stop()
                for s in instances:
                    s.stop()


def drive(name, nginx, instances, start, ports, addresses):
    stop, backends = threading.Event(), []
    sampler = threading.Thread(target=sample_backends, args=(name, stop, backends))
    sampler.start()
    answers, lock, voted = [], threading.Lock(), {}
    began = time.monotonic()
    threads = run_load(nginx.url, addresses, stop, answers, lock, voted)
    held = None
    try:
        time.sleep(KILL_AT - 2)
        held = HeldVotes(nginx.url, name, answers, lock, voted)
        time.sleep(max(0.0, KILL_AT - (time.monotonic() - began)))
        killed_at = time.monotonic()
        instances[1].proc.kill()
        instances[1].proc.wait()
        held.release()
        held = None
        time.sleep(RESTART_AT - KILL_AT)
        instances[1].stop()
        instances[1] = start(1, generation=1)
        restarted_at = time.monotonic()
        time.sleep(max(0.0, DURATION - (time.monotonic() - began)))
    finally:
        stop.set()
        if held:
            held.release()
        for t in threads + [sampler]:
            t.join()
    check(name, nginx, ports, answers, voted, backends, killed_at - began, restarted_at - began,
          began)


def check(name, nginx, ports, answers, voted, backends, killed_at, restarted_at, began):
    logged = upstreams_by_rid(nginx.access_log())
    killed = str(ports[1])
    by_status = collections.Counter()
    refused_by_nginx, unexpected = [], []
    for route, rid, start, status, content_type, body in answers:
        by_status[(route, status)] += 1
        if status == 200 and content_type.startswith("application/json"):
            continue
        if status == 502 and killed in logged.get(rid, (None, []))[1]:
            refused_by_nginx.append((route, start - began))
            continue
        unexpected.append((route, rid, status, body[:200]))
    assert not unexpected, unexpected[:20]

    conn = dbutil.connect(name)
    try:
        stored = collections.Counter(e for (e,) in dbutil.fetchall(conn,
                                                                   "SELECT da_email FROM data_akun"))
        broken = invariants.violations(conn)
    finally:
        conn.close()
    assert not broken, broken[:20]
    answered_200 = [a for a, s in voted.items() if s == 200]
    assert all(stored[a] == 1 for a in answered_200)
    assert all(n == 1 for n in stored.values())
    refused_votes = [a for a, s in voted.items() if s == 502]
    assert refused_votes, "no vote was cut off by the kill"
    assert max(backends) <= POOL_SIZE, max(backends)

    back = [start - began for route, rid, start, status, *_ in answers
            if status == 200 and logged.get(rid, (None, []))[1][-1:] == [killed]
            and start - began > restarted_at]
    assert back, "the restarted instance got no request"
    figures.report(
        "topology",
        seconds=round(time.monotonic() - began, 1), requests=len(answers),
        answers={f"{route} {status}": n for (route, status), n in sorted(by_status.items(),
                                                                          key=str)},
        votes_answered_200=len(answered_200), votes_stored=sum(stored.values()),
        votes_answered_502=len(refused_votes),
        votes_502_but_stored=sum(1 for a in refused_votes if stored[a]),
        killed_at_s=round(killed_at, 1), restarted_at_s=round(restarted_at, 1),
        nginx_502=len(refused_by_nginx),
        nginx_502_window_s=[round(min(t for _, t in refused_by_nginx), 2),
                            round(max(t for _, t in refused_by_nginx), 2)]
        if refused_by_nginx else None,
        restarted_instance_first_200_after_restart_s=round(min(back) - restarted_at, 2),
        postgres_backends_max=max(backends), pgbouncer_pool=POOL_SIZE)
