"""Two instances, each on a Galera node of its own, vote for the same addresses at the same
moment, round after round of fresh addresses. A conflict between the nodes ends one of the
two transactions (at its commit, or at once while it waits), and that try must run again or
answer the duplicate: every address gets one 200 and one duplicate answer, the history holds
on every node (one stored vote per address, its timing row, its flag and its tally), and
the three nodes are identical after each round.

The number of rounds is GALERA_MULTIWRITER_ROUNDS (default 10, about 2 s each), so that the
case can be looped to show a rare fault gone:

    GALERA_MULTIWRITER_ROUNDS=20 TALLIROW_BIN=$PWD/build/dev/tallirow \\
        /usr/bin/python3 -m pytest -s -p no:cacheprovider tests/deploy/test_galera_multiwriter.py
"""

import collections
import os
import re
import threading
import time

import figures
import history
import load
from server_process import API_KEY
from test_galera import DUPLICATE, cluster, prepare, report_on, start_instance  # noqa: F401

ROUNDS = int(os.environ.get("GALERA_MULTIWRITER_ROUNDS", "10"))
ADDRESSES_PER_ROUND = 200
CLIENTS_PER_INSTANCE = 6
RETRY_CAUSE = re.compile(r"retrying transaction \(try \d+ of \d+\) after: (.*)$", re.M)


def retry_causes(instances):
    """Retries so far over both instances' logs, by the cause each names."""
    causes = collections.Counter()
    for s in instances:
        causes.update(RETRY_CAUSE.findall(s.logs()[0]))
    return causes


def vote_round(instances, addresses):
    """Sends every address to both instances at the same moment; the history and the
    answers per address."""
    record = history.History()
    answers = collections.defaultdict(list)  # address -> [(status, message)]
    lock = threading.Lock()
    # Client k of each instance walks the same slice in the same order and meets its twin
    # at a barrier before each vote, so both votes for an address start together.
    slices = [list(enumerate(addresses))[k::CLIENTS_PER_INSTANCE]
              for k in range(CLIENTS_PER_INSTANCE)]
    barriers = [threading.Barrier(len(instances), timeout=120) for _ in slices]

    def client(instance, k):
        import requests
        session = requests.Session()
        for i, address in slices[k]:
            # The same five artists in every vote, rotated so that the marker moves.
            ballot = [load.ARTISTS[(i + n) % 5] for n in range(5)]
            fields = {"email": address, "status": "galera", "account_type": "2"}
            fields.update({f"dj{n}": c for n, c in enumerate(ballot, start=1)})
            barriers[k].wait()
            r = record.vote(session, instance.url, fields, {"x-api-key": API_KEY})
            got = (None, "no answer") if r is None else (r.status_code, r.json()["meta"]["message"])
            with lock:
                answers[address].append(got)

    threads = [threading.Thread(target=client, args=(s, k))
               for s in instances for k in range(CLIENTS_PER_INSTANCE)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return record, answers


def test_votes_for_one_address_on_two_nodes_store_one_vote(cluster, tmp_path, report_on):
    name = "tallirow_galera_votes"
    rounds = [[f"r{r}.{i}@galera.test" for i in range(ADDRESSES_PER_ROUND)]
              for r in range(ROUNDS)]
    prepare(cluster, name, tmp_path / "migrate", [a for addresses in rounds for a in addresses])
    instances = [start_instance(tmp_path / f"instance{n}", cluster.settings(name, node=n))
                 for n in (1, 2)]
    failed_round, per_round = {}, []
    try:
        for number, addresses in enumerate(rounds, start=1):
            before = retry_causes(instances)
            began = time.monotonic()
            record, answers = vote_round(instances, addresses)
            took = time.monotonic() - began
            retried = retry_causes(instances) - before
            conns = [cluster.connect(name, node=n) for n in (1, 2, 3)]
            try:
                found = history.violations(record, conns)
            finally:
                for c in conns:
                    c.close()
            found += [f"address {a!r}: answered {got}" for a in addresses
                      if collections.Counter(got := answers[a]) != collections.Counter(
                          [(200, "Data berhasil ditambahkan"), (400, DUPLICATE.format(a))])]
            per_round.append({"round": number, "seconds": round(took, 1),
                              "answers": dict(record.counts()),
                              "retries": sum(retried.values()), "by_cause": dict(retried)})
            if found:  # what is broken stays broken: later rounds would tell nothing new
                failed_round = {number: found[:10]}
                break
    finally:
        for s in instances:
            s.stop()
    votes = 2 * ADDRESSES_PER_ROUND * len(per_round)
    retries = sum(r["retries"] for r in per_round)
    figures.report("galera: one address voted on two nodes at once", rounds=len(per_round),
                   addresses_per_round=ADDRESSES_PER_ROUND, votes_sent=votes,
                   failed_round=next(iter(failed_round), None), retries=retries,
                   retries_per_1000_votes=round(1000 * retries / votes, 1),
                   per_round=per_round, load_average=os.getloadavg())
    assert failed_round == {}, failed_round
