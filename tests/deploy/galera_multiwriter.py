"""Two instances, each on a Galera node of its own, vote for the same addresses and artists
at the same time: every address must get one stored vote and one 200, the loser the duplicate
answer, and the vote tables must hold together on every node.

Not part of the test command: in repeated runs this case has left a vote's rows incomplete
(a timing row without its vote) or an address voted twice, and the cause is not yet found
(docs/reliability.md, "A Galera cluster"). It reproduces that fault:

    TALLIROW_BIN=$PWD/build/ci/tallirow /usr/bin/python3 -m pytest -s -p no:cacheprovider \
        tests/deploy/galera_multiwriter.py
"""

import collections
import threading
import time

import figures
import load
from server_process import API_KEY
from test_galera import (DUPLICATE, broken_invariants, cluster, prepare, report_on,  # noqa: F401
                         retries, start_instance, stored_votes)


def test_votes_for_one_address_on_two_nodes_store_one_vote(cluster, tmp_path, report_on):
    name = "tallirow_galera_votes"
    addresses = [f"both{i}@galera.test" for i in range(240)]
    prepare(cluster, name, tmp_path / "migrate", addresses)
    instances = [start_instance(tmp_path / f"instance{n}", cluster.settings(name, node=n))
                 for n in (1, 2)]
    threads_per_instance = 6
    answers = []  # (address, instance, status, message)
    lock = threading.Lock()

    def voter(instance, slice_):
        import requests
        session = requests.Session()
        for i, address in slice_:
            # The same five artists in every vote, rotated so that the marker moves.
            ballot = [load.ARTISTS[(i + k) % 5] for k in range(5)]
            fields = {"email": address, "status": "galera", "account_type": "2"}
            fields.update({f"dj{k}": c for k, c in enumerate(ballot, start=1)})
            try:
                r = session.post(instance.url + "/api/v1/vote/submit_vote", data=fields,
                                 headers={"x-api-key": API_KEY}, timeout=30)
                status, message = r.status_code, r.json()["meta"]["message"]
            except Exception as e:  # noqa: BLE001 (a dropped answer is a finding)
                status, message = None, repr(e)
            with lock:
                answers.append((address, instance.port, status, message))

    # Thread k of each instance walks the same slice in the same order, so both votes for
    # an address are under way at the same moment on different nodes.
    slices = [list(enumerate(addresses))[k::threads_per_instance]
              for k in range(threads_per_instance)]
    began = time.monotonic()
    threads = [threading.Thread(target=voter, args=(s, slices[k]))
               for s in instances for k in range(threads_per_instance)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.monotonic() - began
        retried = retries(*instances)
    finally:
        for s in instances:
            s.stop()

    by_address = collections.defaultdict(list)
    for address, _, status, message in answers:
        by_address[address].append((status, message))
    wrong = {a: got for a, got in by_address.items()
             if sorted(s for s, _ in got) != [200, 400]
             or [m for s, m in got if s == 400] != [DUPLICATE.format(a)]}
    assert wrong == {}, list(wrong.items())[:10]
    stored = stored_votes(cluster, name)
    assert {a: stored[a] for a in addresses if stored[a] != 1} == {}
    assert broken_invariants(cluster, name, node=3) == []
    figures.report("galera: one address voted on two nodes at once", addresses=len(addresses),
                   votes_sent=len(answers), seconds=round(took, 1),
                   answers=dict(collections.Counter(str(s) for _, _, s, _ in answers)),
                   retries=retried, retries_per_1000_votes=round(
                       1000 * sum(retried.values()) / len(answers), 1))
