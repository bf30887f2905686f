"""Every vote request's outcome held against what the database finally holds.

Clients send their votes through `History.vote`, which records what came back for the
address: OK (answered 200), FAILED (any other answer: the vote was refused and stored
nothing) or UNKNOWN (no answer: a time-out or a lost connection, so it may or may not have
been stored). `violations` then reads the final tables on every node and names each broken
rule:

- an address answered 200 once at most, and then stored exactly once;
- an address never answered 200 is stored only if one of its requests went unanswered,
  and then once at most;
- the vote tables hold together (timing rows equal vote rows, flags equal votes, tallies
  equal mentions: `invariants`);
- every node holds the same rows.
"""

import collections
import threading

import invariants

OK, FAILED, UNKNOWN = "ok", "failed", "unknown"
VOTE_PATH = "/api/v1/vote/submit_vote"


class History:
    def __init__(self):
        self._lock = threading.Lock()
        self.outcomes = collections.defaultdict(collections.Counter)  # address -> outcome counts

    def record(self, address, status):
        """`status` is the answer's status code, or None when no answer came."""
        outcome = UNKNOWN if status is None else OK if status == 200 else FAILED
        with self._lock:
            self.outcomes[address][outcome] += 1
        return outcome

    def vote(self, session, base_url, fields, headers, timeout=30):
        """Sends one vote and records its outcome; returns the response, or None."""
        try:
            r = session.post(base_url + VOTE_PATH, data=fields, headers=headers, timeout=timeout)
        except Exception:  # noqa: BLE001 (an unanswered request is an outcome, not an error)
            self.record(fields.get("email", ""), None)
            return None
        self.record(fields.get("email", ""), r.status_code)
        return r

    def counts(self):
        """Requests per outcome over every address."""
        total = collections.Counter()
        with self._lock:
            for c in self.outcomes.values():
                total.update(c)
        return total


def _stored(conn):
    with conn.cursor() as cur:
        cur.execute("SELECT da_email FROM data_akun")
        return collections.Counter(e for (e,) in cur.fetchall())


def _snapshot(conn):
    """The vote tables' rows in a fixed order, to compare nodes."""
    queries = {
        "data_akun": "SELECT da_email, da_vote_for FROM data_akun ORDER BY da_email, da_vote_for",
        "log_vote": "SELECT lv_email FROM log_vote ORDER BY lv_email",
        "tmp_email": "SELECT te_email, te_flag FROM tmp_email ORDER BY te_email",
        "vote_artist": "SELECT va_nama, va_nowvote FROM vote_artist ORDER BY va_nama",
    }
    out = {}
    with conn.cursor() as cur:
        for table, query in queries.items():
            cur.execute(query)
            out[table] = [tuple(row) for row in cur.fetchall()]
    return out


def violations(history, conns):
    """Texts of the broken rules over `conns` (one connection per node, the first is read
    for the per-address rules); empty when the history holds."""
    found = []
    stored = _stored(conns[0])
    for address, seen in sorted(history.outcomes.items()):
        if address == "":
            continue  # an empty address may be voted through any number of times
        n = stored[address]
        if seen[OK] > 1:
            found.append(f"address {address!r}: answered 200 {seen[OK]} times")
        if seen[OK] and n != 1:
            found.append(f"address {address!r}: answered 200, stored {n} times")
        if not seen[OK] and n > (1 if seen[UNKNOWN] else 0):
            found.append(f"address {address!r}: never answered 200 "
                         f"({dict(seen)}), stored {n} times")
    for i, conn in enumerate(conns, start=1):
        found += [f"node {i}: {v}" for v in invariants.violations(conn)]
    first = _snapshot(conns[0])
    for i, conn in enumerate(conns[1:], start=2):
        other = _snapshot(conn)
        for table in first:
            if first[table] != other[table]:
                found.append(f"node {i}: {table} differs from node 1 "
                             f"({len(other[table])} rows against {len(first[table])})")
    return found
