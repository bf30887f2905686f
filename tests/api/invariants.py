"""What must hold in the vote tables whatever happened to the server or the database.

Each check reads committed rows only. `violations` returns one text per broken rule, so a
failing test or soak run names every fault at once.
"""

import collections

import dbutil


def _mentions(vote_rows, names):
    """How often each artist name appears among the stored choices (letter case ignored)."""
    upper = {name.upper(): name for name in names}
    counts = collections.Counter()
    for (vote_for,) in vote_rows:
        for choice in (vote_for or "").split(","):
            if choice and choice.upper() in upper:
                counts[upper[choice.upper()]] += 1
    return counts


def violations(conn):
    """Texts of the broken rules; empty when the vote tables are consistent."""
    found = []
    artists = dbutil.fetchall(conn, "SELECT va_nama, va_nowvote FROM vote_artist")
    mentions = _mentions(dbutil.fetchall(conn, "SELECT da_vote_for FROM data_akun"),
                         [name for name, _ in artists])
    for name, count in artists:
        if count != mentions[name]:
            found.append(f"artist {name}: va_nowvote {count}, mentioned {mentions[name]} times")

    votes = collections.Counter(e for (e,) in dbutil.fetchall(conn,
                                                             "SELECT da_email FROM data_akun"))
    logs = collections.Counter(e for (e,) in dbutil.fetchall(conn, "SELECT lv_email FROM log_vote"))
    for address in votes.keys() | logs.keys():
        if votes[address] != logs[address]:
            found.append(f"address {address!r}: {votes[address]} votes, {logs[address]} log rows")
        if address and votes[address] > 1:
            found.append(f"address {address!r}: {votes[address]} stored votes")

    for address, flag in dbutil.fetchall(conn, "SELECT te_email, te_flag FROM tmp_email"):
        if (flag == 111) != (votes[address] > 0):
            found.append(f"pool account {address!r}: te_flag {flag}, {votes[address]} votes")
    return found


def summary(conn):
    """Row counts of the vote tables, for reports."""
    return {t: dbutil.fetchone(conn, f'SELECT COUNT(*) FROM "{t}"')[0]
            for t in ("tmp_email", "data_akun", "log_vote", "vote_artist")}
