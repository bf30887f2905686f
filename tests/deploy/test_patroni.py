"""The service on a PostgreSQL cluster managed by Patroni (scripts/patroni.sh: etcd, two nodes
with synchronous replication, haproxy on the leader's REST check), reached through haproxy
or with both nodes listed in MAIN_DB_HOST.

Under votes and lookups the leader's postmaster is SIGKILLed. Patroni hands the lock to the
synchronous standby and brings the old leader back as a standby (pg_rewind). The instance is
not restarted: the requests that met the dying leader fail, its broken connections are
dropped, and within the window every request is answered normally again. Afterwards every
vote answered 200 is on the new leader once, nothing is stored twice, and both nodes hold
the same rows. A vote answered with a failure counts as unknown: when the leader dies
between a COMMIT and its answer, the vote is stored though the server could not know it.
"""

import collections
import tempfile
import threading
import time

import pytest
import requests

import figures
import history
import load
from patroni import PatroniCluster
from server_process import API_KEY, Server, base_env, run_command, write_env

KILL_AT = 6.0  # seconds of load before the kill
AFTER_RECOVERY = 8.0  # seconds of load once the old leader is a standby again
WINDOW_LIMIT = 10.0  # seconds from the kill to the end of the last failed request
VOTERS, LOOKERS = 4, 4


@pytest.fixture(scope="module")
def cluster():
    # Not under pytest's own temporary directory, which the nodes' user may not enter.
    with PatroniCluster(tempfile.mkdtemp(prefix="tallirow-patroni-")) as c:
        yield c


def migrate(directory, settings):
    directory.mkdir(exist_ok=True)
    write_env(directory, base_env(**settings))
    return run_command(directory, "migrate", timeout=120)


class Load:
    """Votes for fresh addresses (through the history) and lookups, each request timed."""

    def __init__(self, url, pool):
        self.url = url
        self.fresh = list(pool)
        self.pool = list(pool)
        self.history = history.History()
        self.events = []  # (start, end, route, status or None, (address, message) of a vote)
        self.lock = threading.Lock()
        self.stop = threading.Event()

    def _record(self, route, start, status, detail=None):
        with self.lock:
            self.events.append((start, time.monotonic(), route, status, detail))

    def _voter(self, n):
        session = requests.Session()
        while not self.stop.is_set():
            with self.lock:
                address = self.fresh.pop() if self.fresh else None
            if address is None:
                return
            fields = {"email": address, "status": "patroni", "account_type": "1"}
            fields.update({f"dj{k}": load.ARTISTS[(n + k) % 5] for k in range(1, 6)})
            start = time.monotonic()
            try:
                r = session.post(self.url + history.VOTE_PATH, data=fields,
                                 headers={"x-api-key": API_KEY}, timeout=15)
                status, message = r.status_code, r.json()["meta"]["message"]
            except (requests.RequestException, ValueError, KeyError) as e:
                status, message = None, type(e).__name__
            # A failure answered while the leader died may follow a COMMIT that took effect
            # and whose answer was lost with the connection: its outcome is unknown.
            self.history.record(address, 200 if status == 200 else None)
            self._record("vote", start, status, (address, message))

    def _looker(self, n):
        session = requests.Session()
        while not self.stop.is_set():
            address = self.pool[(n * 7919 + len(self.events)) % len(self.pool)]
            start = time.monotonic()
            try:
                status = session.get(self.url + "/api/v1/vote/accountsc",
                                     params={"email": address},
                                     headers={"x-api-key": API_KEY}, timeout=15).status_code
            except requests.RequestException:
                status = None
            self._record("lookup", start, status)

    def start(self):
        self.threads = [threading.Thread(target=self._voter, args=(n,)) for n in range(VOTERS)]
        self.threads += [threading.Thread(target=self._looker, args=(n,))
                         for n in range(LOOKERS)]
        for t in self.threads:
            t.start()

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join()


def wait_new_leader(cluster, old, timeout=60.0):
    began = time.monotonic()
    while True:
        for n in cluster.nodes:
            if n != old and cluster.rest(n, "primary") == 200:
                return n
        if time.monotonic() - began > timeout:
            raise RuntimeError(f"no node took over from node {old}\n{cluster.log_tail()}")
        time.sleep(0.05)


@pytest.mark.parametrize("route", ["haproxy", "hosts"])
def test_the_leader_killed_under_load(cluster, tmp_path, route):
    name = f"tallirow_patroni_{route}"
    pool = [f"{route}{i}@patroni.test" for i in range(20000)]
    cluster.create_database(name)
    settings = cluster.settings(name, hosts=route == "hosts")
    done = migrate(tmp_path / "migrate", settings)
    assert done.returncode == 0, done.stderr
    conn = cluster.connect(name)
    try:
        load.add_artists(conn, cluster.access)
        load.add_pool(conn, cluster.access, pool)
    finally:
        conn.close()
    (tmp_path / "instance").mkdir()
    server = Server(tmp_path / "instance", base_env(**settings))
    work = Load(server.url, pool)
    began = time.monotonic()
    work.start()
    try:
        time.sleep(KILL_AT)
        killed_at = time.monotonic()
        killed = cluster.kill_leader()
        new_leader = wait_new_leader(cluster, killed)
        promoted_at = time.monotonic()
        cluster.wait_role(killed, "replica")
        rejoined_at = time.monotonic()
        time.sleep(AFTER_RECOVERY)
    finally:
        work.finish()
    still_running = server.proc.poll() is None
    ready = server.get("/ready").status_code if still_running else None
    server.stop()

    events = sorted(work.events, key=lambda e: e[0])
    failed = [(round(s - killed_at, 2), round(e - killed_at, 2), route_, status, detail)
              for s, e, route_, status, detail in events if status != 200]
    window = max((f[1] for f in failed), default=0.0)
    assert still_running and ready == 200
    # Nothing failed before the kill, and nothing after the window.
    assert [f for f in failed if f[1] < 0] == [], failed[:20]
    assert window <= WINDOW_LIMIT, failed[-20:]
    after = [e for e in events if e[0] > killed_at + window]
    assert len(after) > 50 and all(e[3] == 200 for e in after)

    cluster.caught_up(name)
    conns = [cluster.connect(name, node=n) for n in (new_leader, killed)]
    try:
        assert history.violations(work.history, conns) == []
        stored = {a for (a,) in cluster.access.fetchall(conns[0],
                                                        "SELECT da_email FROM data_akun")}
    finally:
        for c in conns:
            c.close()
    rewound = "pg_rewind" in cluster.log(killed)
    outcomes = work.history.counts()
    figures.report(
        f"patroni: the leader killed under load ({route})",
        seconds=round(time.monotonic() - began, 1), requests=len(events),
        promoted_after_kill_s=round(promoted_at - killed_at, 2),
        rejoined_as_standby_after_kill_s=round(rejoined_at - killed_at, 2),
        pg_rewind=rewound, failed_window_s=round(window, 2),
        failed=dict(collections.Counter(f"{r} {s}" for _, _, r, s, _ in failed)),
        vote_failures=dict(collections.Counter(d[1] for *_, d in failed if d)),
        votes_failed_but_stored=sum(1 for *_, d in failed if d and d[0] in stored),
        first_failure_began_s=failed[0][0] if failed else None,
        votes={k: outcomes[k] for k in (history.OK, history.FAILED, history.UNKNOWN)},
        lookups_200=sum(1 for e in events if e[2] == "lookup" and e[3] == 200))
