"""The service on a three-node Galera cluster (scripts/galera.sh), where every node takes
writes and a conflict between two nodes shows at commit as a lost certification (a deadlock
error) instead of a wait on a row lock. Two instances writing the same rows through two nodes
at once is in test_galera_multiwriter.py; here:

- two instances behind haproxy under vote and lookup load while the node they use is killed
  and started again: the requests that met it answer as database failures, everything answers
  normally again within 5 s, and afterwards the three nodes hold identical tables;
- `migrate` run on two nodes at once creates the schema once.
"""

import collections
import re
import tempfile
import threading
import time

import pytest

import figures
import invariants
import load
from galera import GaleraCluster
from server_process import API_KEY, JWT_SECRET, Server, base_env, run_command, write_env

TABLES = ["tmp_email", "user", "data_akun", "vote_artist", "log_vote", "login_auths",
          "company_user", "m_alat"]
VOTE_TABLES = ["tmp_email", "data_akun", "vote_artist", "log_vote"]
DUPLICATE = "email {} sudah pernah digunakan untuk vote"
RETRY_LINE = re.compile(r"retrying transaction \(try (\d+) of \d+\)")


@pytest.fixture(scope="module")
def cluster():
    # Not under pytest's own temporary directory, which the nodes' user may not enter.
    with GaleraCluster(tempfile.mkdtemp(prefix="tallirow-galera-")) as c:
        yield c


@pytest.fixture
def report_on(monkeypatch, cluster):
    """figures and invariants read the cluster, not the shared database."""
    monkeypatch.setattr(invariants, "dbutil", cluster.access)
    monkeypatch.setattr(figures, "dbutil", cluster.access)


def migrate(directory, settings):
    directory.mkdir(exist_ok=True)
    write_env(directory, base_env(**settings))
    return run_command(directory, "migrate", timeout=120)


def prepare(cluster, name, directory, addresses):
    """A migrated database on the cluster with the artists and the pool."""
    cluster.create_database(name)
    done = migrate(directory, cluster.settings(name, node=1))
    assert done.returncode == 0, done.stderr
    conn = cluster.connect(name)
    try:
        cluster.access.execute(conn, "CREATE TABLE `level` (level_id BIGINT PRIMARY KEY, "
                                     "level_name VARCHAR(255))")
        load.add_artists(conn, cluster.access)
        load.add_pool(conn, cluster.access, addresses)
    finally:
        conn.close()
    # A node serves its reads from what it has applied: the instances start once every node
    # holds the pool.
    cluster.sync()


def start_instance(directory, settings):
    directory.mkdir()
    return Server(directory, base_env(**settings))


def retries(*servers):
    """The retries the instances' statement logs show, counted by the try they led to."""
    tries = collections.Counter()
    for s in servers:
        tries.update(f"try {m.group(1)}" for m in RETRY_LINE.finditer(s.logs()[0]))
    return dict(sorted(tries.items()))


def stored_votes(cluster, name):
    conn = cluster.connect(name, node=3)
    try:
        return collections.Counter(
            e for (e,) in cluster.access.fetchall(conn, "SELECT da_email FROM data_akun"))
    finally:
        conn.close()


def broken_invariants(cluster, name, node):
    conn = cluster.connect(name, node=node)
    try:
        return invariants.violations(conn)
    finally:
        conn.close()


LOAD_SECONDS = 32.0
KILL_AT = 10.0
RECOVERY_LIMIT = 5.0
KILLED = 1  # the node haproxy sends every connection to while it is up


def vote_and_lookup_load(url, pool, seed):
    work = load.Workload(url, API_KEY, JWT_SECRET, pool, seed=seed, timeout=15)
    work.ops = [(6, "submit_vote", work.vote), (4, "accountsc", work.lookup)]
    work._weights = [w for w, _, _ in work.ops]
    return work


def test_a_node_killed_under_load_and_rejoined(cluster, tmp_path, report_on):
    name = "tallirow_galera_kill"
    pool = [f"kill{i}@galera.test" for i in range(20000)]
    prepare(cluster, name, tmp_path / "migrate", pool)
    instances = [start_instance(tmp_path / f"instance{n}", cluster.settings(name))
                 for n in (1, 2)]
    works = [vote_and_lookup_load(s.url, pool[n::2], seed=n) for n, s in enumerate(instances)]
    stop = threading.Event()
    rejoined = {}

    def restart():
        cluster.start_node(KILLED)
        rejoined["at"] = time.monotonic()

    began = time.monotonic()
    clients = [t for n, w in enumerate(works) for t in w.run(4, stop, seed=n)]
    try:
        time.sleep(KILL_AT)
        killed_at = time.monotonic()
        cluster.kill_node(KILLED)
        restarter = threading.Thread(target=restart)
        restarter.start()
        time.sleep(max(0.0, LOAD_SECONDS - (time.monotonic() - began)))
        restarter.join()
    finally:
        stop.set()
        for c in clients:
            c.join()
        retried = retries(*instances)
        for s in instances:
            s.stop()

    events = sorted(e for w in works for e in w.tally.events)
    # Normal answers are 200. A request that met the dying node answers a database failure
    # in the route's words, and ended after the kill and began within the recovery limit.
    abnormal = [(round(start - killed_at, 2), round(end - killed_at, 2), route, status, message)
                for start, end, route, status, message in events if status != 200]
    assert [e for e in abnormal if e[3] not in (400, 503)] == [], abnormal[:20]
    assert [e for e in abnormal if e[1] < 0 or e[0] >= RECOVERY_LIMIT] == [], abnormal[:20]
    assert [e for e in events if e[0] >= killed_at + RECOVERY_LIMIT], "no request after"
    assert "at" in rejoined

    answered = [a for w in works for a in w.voted()]
    stored = stored_votes(cluster, name)
    assert [a for a in answered if stored[a] != 1] == []
    assert [a for a, n in stored.items() if n > 1] == []
    for node in (1, 2, 3):
        assert broken_invariants(cluster, name, node) == [], node
    sums = cluster.checksums(name, TABLES)
    assert sums[1] == sums[2] == sums[3], sums
    figures.report(
        "galera: the node in use killed under load and rejoined",
        seconds=round(time.monotonic() - began, 1), requests=len(events),
        killed_at_s=round(killed_at - began, 1),
        rejoined_after_kill_s=round(rejoined["at"] - killed_at, 1),
        answers={f"{r} {s}": n for (r, s), n in sorted(collections.Counter(
            (e[2], e[3]) for e in events).items(), key=str)},
        failures_began_s_after_kill=[abnormal[0][0], abnormal[-1][0]] if abnormal else None,
        failure_messages=dict(collections.Counter(e[4] for e in abnormal).most_common(5)),
        votes_answered_200=len(answered), votes_stored=sum(stored.values()),
        votes_failed=sum(1 for e in abnormal if e[2] == "submit_vote"),
        retries=retried,
        identical_checksums=True)


def test_migrate_on_two_nodes_at_once_creates_the_schema_once(cluster, tmp_path):
    name = "tallirow_galera_migrate"
    cluster.create_database(name)
    results = {}

    def run(node):
        results[node] = migrate(tmp_path / f"node{node}", cluster.settings(name, node=node))

    threads = [threading.Thread(target=run, args=(n,)) for n in (1, 2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert {n: r.returncode for n, r in results.items()} == {1: 0, 2: 0}, \
        {n: r.stderr[-2000:] for n, r in results.items()}
    schema = {n: tables(cluster, name, n) for n in (1, 2, 3)}
    assert schema[1] == schema[2] == schema[3]

    # The same as one migration alone, and a third run changes nothing.
    alone = name + "_alone"
    cluster.create_database(alone)
    assert migrate(tmp_path / "alone", cluster.settings(alone, node=3)).returncode == 0
    assert tables(cluster, alone, 3) == schema[3]
    again = migrate(tmp_path / "node1", cluster.settings(name, node=3))
    assert again.returncode == 0, again.stderr
    assert tables(cluster, name, 1) == schema[1]


def tables(cluster, name, node):
    """Each table's definition as the node shows it."""
    conn = cluster.connect(name, node=node)
    try:
        # A read: waits until the node has applied the DDL the cluster ordered before it.
        cluster.access.fetchone(conn, "SELECT COUNT(*) FROM information_schema.tables")
        return {t: re.sub(r" AUTO_INCREMENT=\d+", "", cluster.access.fetchone(
            conn, f"SHOW CREATE TABLE `{t}`")[1]) for t in TABLES}
    finally:
        conn.close()
