"""Rolling restarts under load: three instances behind nginx with the shipped upstream and
proxy rules, PgBouncer in transaction mode before the shared PostgreSQL. Votes (8
connections) and lookups (16) run through nginx while every instance in turn is sent
SIGTERM, waited for and started again on its port; the next one follows either 3 s after the
previous one answers /ready, or at once. No client may see a non-2xx answer or lose a
connection, and every vote is held against the database by the history checker."""

import collections
import itertools
import signal
import threading
import time

import pytest
import requests

import dbutil
import figures
import load
from history import History, violations
from nginx import Nginx
from pgbouncer import PgBouncer
from server_process import API_KEY, Server, base_env, free_port
from shared_db import own_database, prepare_pooled

VOTERS, LOOKERS = 8, 16
WARM_UP = 2.0  # load before the first SIGTERM
COOL_DOWN = 2.0  # load after the last instance is back
POOL = 40000  # pool accounts, more than the votes of one run
POOL_SIZE = 20


class Load:
    """The clients: each vote through the history, each lookup's answer counted."""

    def __init__(self, base, addresses):
        self.base = base
        self.history = History()
        self.feed = iter(addresses)
        self.lock = threading.Lock()
        self.lookups = collections.Counter()  # status, or the exception's name
        self.failures = []  # (route, what came back)
        self.stop = threading.Event()
        self.threads = ([threading.Thread(target=self.voter, args=(n,)) for n in range(VOTERS)]
                        + [threading.Thread(target=self.looker) for _ in range(LOOKERS)])

    def start(self):
        for t in self.threads:
            t.start()

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join()

    def voter(self, n):
        session = requests.Session()
        headers = {"x-api-key": API_KEY}
        for k in itertools.count():
            if self.stop.is_set():
                return
            with self.lock:
                address = next(self.feed, None)
            if address is None:
                return self.failed("vote", "the pool ran out of accounts")
            choices = [load.ARTISTS[(n + k + i) % len(load.ARTISTS)] for i in range(5)]
            fields = {"email": address, "status": "rolling", "account_type": "1"}
            fields.update({f"dj{i}": c for i, c in enumerate(choices, start=1)})
            r = self.history.vote(session, self.base, fields, headers)
            if r is None or r.status_code != 200:
                self.failed("vote", "no answer" if r is None else f"{r.status_code} {r.text[:200]}")
                session = requests.Session()

    def looker(self):
        session = requests.Session()
        for k in itertools.count():
            if self.stop.is_set():
                return
            try:
                r = session.get(self.base + "/api/v1/vote/accountsc", timeout=30,
                                headers={"x-api-key": API_KEY},
                                params={"email": f"rolling{k % 1000}@pool.test"})
                outcome = r.status_code
                if outcome != 200:
                    self.failed("lookup", f"{outcome} {r.text[:200]}")
            except requests.RequestException as e:
                outcome = type(e).__name__
                self.failed("lookup", outcome)
                session = requests.Session()
            with self.lock:
                self.lookups[outcome] += 1

    def failed(self, route, what):
        with self.lock:
            self.failures.append((route, round(time.monotonic(), 3), what))


class Instances:
    """Three instances on fixed ports; each restart is a new process in a new directory."""

    def __init__(self, directory, env):
        self.dir = directory
        self.env = env
        self.ports = [free_port() for _ in range(3)]
        self.generation = itertools.count()
        self.procs = [self.start(i) for i in range(3)]

    def start(self, i):
        directory = self.dir / f"instance{i}-{next(self.generation)}"
        directory.mkdir()
        return Server(directory, base_env(MAIN_PORT=str(self.ports[i]), **self.env))

    def restart(self, i):
        """SIGTERM, wait for the exit, start again, wait for /ready: the two durations."""
        old = self.procs[i]
        began = time.monotonic()
        old.proc.send_signal(signal.SIGTERM)
        old.proc.wait(timeout=30)
        drained = time.monotonic() - began
        _, err = old.logs()
        old.stop()
        assert old.proc.returncode == 0, err
        assert "abandoned" not in err, err
        began = time.monotonic()
        self.procs[i] = self.start(i)
        deadline = began + 30
        while requests.get(self.procs[i].url + "/ready", timeout=5).status_code != 200:
            assert time.monotonic() < deadline, "the restarted instance never became ready"
            time.sleep(0.05)
        return drained, time.monotonic() - began

    def stop(self):
        for s in self.procs:
            s.stop()


def votes_served(server):
    """Vote requests in an instance's request log."""
    out, _ = server.logs()
    return sum(1 for line in out.splitlines() if "/api/v1/vote/submit_vote" in line)


@pytest.mark.parametrize("pause", [3.0, 0.0], ids=["3s-apart", "back-to-back"])
def test_rolling_restart_fails_no_request(tmp_path, pause):
    with own_database(f"rolling{int(pause)}") as name:
        addresses = [f"rolling{i}@pool.test" for i in range(POOL)]
        prepare_pooled(name, tmp_path, addresses)
        with PgBouncer([name], pool_size=POOL_SIZE) as bouncer:
            instances = Instances(tmp_path, {"MAIN_DB_PORT": str(bouncer.port),
                                             "MAIN_DB_NAME": name,
                                             "MAIN_DB_TRANSACTION_POOLER": "true"})
            nginx = Nginx(instances.ports)
            try:
                run(name, nginx, instances, addresses, pause)
            finally:
                nginx.stop()
                instances.stop()


def run(name, nginx, instances, addresses, pause):
    clients = Load(nginx.url, addresses)
    began = time.monotonic()
    clients.start()
    restarts = []
    try:
        time.sleep(WARM_UP)
        for i in range(3):
            restarts.append(instances.restart(i))
            time.sleep(pause)
        time.sleep(COOL_DOWN)
    finally:
        clients.finish()
    seconds = time.monotonic() - began
    error_log = (nginx.dir / "error.log").read_text(errors="replace")

    assert clients.failures == [], clients.failures[:20]
    served_after_restart = [votes_served(s) for s in instances.procs]
    assert all(served_after_restart), served_after_restart
    conn = dbutil.connect(name)
    try:
        broken = violations(clients.history, [conn])
    finally:
        conn.close()
    assert broken == [], broken[:20]
    votes = clients.history.counts()
    assert votes["ok"] > 0
    with open("/proc/loadavg") as f:
        loadavg = f.read().split()[:3]
    figures.report(
        "rolling restart", pause_s=pause, seconds=round(seconds, 1),
        votes=dict(votes), lookups={str(k): n for k, n in clients.lookups.items()},
        sigterm_to_exit_s=[round(d, 2) for d, _ in restarts],
        start_to_ready_s=[round(r, 2) for _, r in restarts],
        votes_on_restarted_instances=served_after_restart,
        nginx_refused_connects=error_log.count("Connection refused"),
        nginx_premature_closes=error_log.count("prematurely closed"),
        load_average=loadavg)
