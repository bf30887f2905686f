"""A mixed client load over every route, shared by the fault tests and bench/soak.py.

`Workload` picks requests at random (votes with repeated, unknown and empty choices,
second votes, account intake and lookup, dashboard, user and equipment reads and writes,
logins and logouts, the public routes) and records every answer in `Tally`.
"""

import collections
import itertools
import random
import threading
import time

import jwt
import requests

ARTISTS = [f"ART{i}" for i in range(8)]
LOGIN_PASSWORD = "soak-pass"


def add_artists(conn, dbutil, names=ARTISTS):
    rows = [(i, name) for i, name in enumerate(names, start=1)]
    dbutil.execute(conn, "INSERT INTO vote_artist (va_id, va_nama, va_target, va_target_mix, "
                         "va_nowvote, va_lastpos, va_selisih) VALUES "
                   + ", ".join(["(%s, %s, '500', '50', 0, 0, 0)"] * len(rows)),
                   [v for row in rows for v in row])


def add_pool(conn, dbutil, addresses):
    """Pool accounts stored directly, in batches."""
    addresses = list(addresses)
    for start in range(0, len(addresses), 500):
        batch = addresses[start:start + 500]
        dbutil.execute(conn, "INSERT INTO tmp_email (te_namadepan, te_namabelakang, te_email, "
                             "te_pass, te_flag, ip) VALUES "
                       + ", ".join(["(%s, %s, %s, 'pw', 0, '')"] * len(batch)),
                       [v for a in batch for v in (a, a, a)])


# The user whose standing session the equipment creations name: a token counts only while
# its session row and its user exist, and the load's own logins replace the login user's rows.
CREATOR_ID = 900001
CREATOR_SESSION = "00000000-0000-4000-8000-000000000000"


def add_login_user(conn, dbutil, hashed):
    """The user that logs in during the load (its bcrypt hash made by the caller), and the
    equipment creator with its session."""
    dbutil.execute(conn, 'INSERT INTO "user" (level_id, user_nama, user_email, user_pass, '
                         "user_votes, photo, id_tmp_email, last_ip) "
                         "VALUES (1, 'soak', 'soak@load.test', %s, 0, '', 0, '')", (hashed,))
    dbutil.execute(conn, 'INSERT INTO "user" (user_id, level_id, user_nama, user_email, '
                         "user_pass, user_votes, photo, id_tmp_email, last_ip) "
                         "VALUES (%s, 1, 'creator', 'creator@load.test', %s, 0, '', 0, '')",
                   (CREATOR_ID, hashed))
    dbutil.execute(conn, "INSERT INTO login_auths (user_id, auth_uuid, expires_in) "
                         "VALUES (%s, %s, %s)",
                   (CREATOR_ID, CREATOR_SESSION, int(time.time()) + 86400))


class Tally:
    """Answers per route: status counts, failures to get an answer, latencies."""

    def __init__(self):
        self.lock = threading.Lock()
        self.statuses = collections.defaultdict(collections.Counter)
        self.errors = collections.Counter()
        self.latencies = []
        self.events = []  # (start, end, route, status or None, message)

    def record(self, route, start, end, status, message):
        with self.lock:
            if status is None:
                self.errors[route] += 1
            else:
                self.statuses[route][status] += 1
            self.latencies.append(end - start)
            self.events.append((start, end, route, status, message))

    def total(self):
        with self.lock:
            return sum(sum(c.values()) for c in self.statuses.values()) + sum(self.errors.values())

    def five_xx(self):
        with self.lock:
            return {route: {s: n for s, n in c.items() if s >= 500}
                    for route, c in self.statuses.items() if any(s >= 500 for s in c)}


class Workload:
    """Random requests against one server. Thread-safe; one requests.Session per thread."""

    def __init__(self, base_url, api_key, jwt_secret, pool, seed=1, timeout=10):
        self.base = base_url
        self.key = api_key
        self.secret = jwt_secret
        self.timeout = timeout
        self.tally = Tally()
        self._lock = threading.Lock()
        self._rng = random.Random(seed)
        self._fresh = list(pool)  # pool addresses not yet voted through
        self._voted = []
        self._counter = itertools.count()
        self._alat_ids = []
        self._user_ids = []
        self._tokens = []
        self._local = threading.local()
        self.ops = [
            (30, "submit_vote", self.vote),
            (4, "submit_vote_again", self.vote_again),
            (8, "store_account", self.store_account),
            (8, "accountsc", self.lookup),
            (8, "dashboard", lambda s, r: self._get(s, "/api/v1/dashboard/summary")),
            (5, "users_list", self.users_list),
            (3, "user_detail", self.user_detail),
            (2, "user_create", self.user_create),
            (2, "user_update", self.user_update),
            (1, "user_delete", self.user_delete),
            (5, "alat_list", self.alat_list),
            (3, "alat_detail", self.alat_detail),
            (3, "alat_create", self.alat_create),
            (2, "alat_update", self.alat_update),
            (1, "alat_delete", self.alat_delete),
            (1, "login", self.login),
            (1, "logout", self.logout),
            (2, "health", lambda s, r: self._get(s, "/health", key=None)),
            (1, "index", lambda s, r: self._get(s, "/api/v1/", key=None)),
            (1, "favicon", lambda s, r: self._get(s, "/favicon.ico", key=None)),
            (1, "template", lambda s, r: self._get(s, "/api/v1/public/template/app.js", key=None)),
        ]
        self._weights = [w for w, _, _ in self.ops]

    def voted(self):
        """The addresses whose vote was answered 200."""
        with self._lock:
            return list(self._voted)

    # --- plumbing ---------------------------------------------------------------------

    def _session(self):
        if not hasattr(self._local, "session"):
            self._local.session = requests.Session()
        return self._local.session

    def _headers(self, key):
        return {"x-api-key": key} if key else {}

    def _get(self, s, path, key=True, **kw):
        return s.get(self.base + path, headers=self._headers(self.key if key else None),
                     timeout=self.timeout, **kw)

    def _send(self, s, method, path, **kw):
        headers = {**self._headers(self.key), **kw.pop("headers", {})}
        return s.request(method, self.base + path, headers=headers, timeout=self.timeout, **kw)

    def _remember(self, ids, key, r):
        """Keeps the id of a row the answer `r` created, for later updates and deletes."""
        if r.status_code == 200:
            with self._lock:
                ids.append(r.json()["data"][key])
        return r

    def _take(self, ids):
        """An id to delete: the newest created one, or one that does not exist."""
        with self._lock:
            return ids.pop() if ids else 999999

    def _pick(self, items):
        with self._lock:
            return self._rng.choice(items) if items else None

    def _choice(self, rng):
        roll = rng.random()
        if roll < 0.08:
            return ""
        if roll < 0.12:
            return "NOBODY"
        name = rng.choice(ARTISTS)
        return name.lower() if roll < 0.4 else name

    # --- routes -----------------------------------------------------------------------

    def vote(self, s, rng):
        with self._lock:
            address = self._fresh.pop() if self._fresh else None
        if address is None:
            return self.vote_again(s, rng)
        first = self._choice(rng)
        ballot = [first] + [self._choice(rng) for _ in range(4)]
        if rng.random() < 0.15:
            ballot[2] = first  # the same artist first and third
        fields = {"email": address, "status": "soak", "account_type": str(rng.randint(0, 4))}
        fields.update({f"dj{i}": c for i, c in enumerate(ballot, start=1)})
        r = self._send(s, "POST", "/api/v1/vote/submit_vote", data=fields)
        if r.status_code == 200:
            with self._lock:
                self._voted.append(address)
        return r

    def vote_again(self, s, rng):
        address = self._pick(self._voted) or "nobody@load.test"
        return self._send(s, "POST", "/api/v1/vote/submit_vote",
                          data={"email": address, "dj1": "ART0", "dj2": "ART1", "dj3": "ART2"})

    def store_account(self, s, rng):
        address = f"intake{next(self._counter)}-{rng.randrange(10**6)}@load.test"
        r = self._send(s, "POST", "/api/v1/vote/", data={"user_nama": address, "user_pass": "pw"})
        if r.status_code == 200:
            with self._lock:
                self._fresh.append(address)
        return r

    def lookup(self, s, rng):
        address = self._pick(self._voted) or self._pick(self._fresh) or "none@load.test"
        return self._get(s, "/api/v1/vote/accountsc", params={"email": address})

    def users_list(self, s, rng):
        params = rng.choice([{}, {"page": 2, "limit": 5}, {"search": "soak"},
                             {"sort": "user_id:asc"}])
        return self._get(s, "/api/v1/users/", params=params)

    def user_detail(self, s, rng):
        return self._get(s, f"/api/v1/users/{self._pick(self._user_ids) or 1}")

    def user_create(self, s, rng):
        n = next(self._counter)
        files = {"user_nama": (None, f"load user {n}"), "user_email": (None, f"u{n}@load.test"),
                 "user_pass": (None, "pw"), "level_id": (None, "2")}
        return self._remember(self._user_ids, "user_id",
                              self._send(s, "POST", "/api/v1/users/", files=files))

    def user_update(self, s, rng):
        user_id = self._pick(self._user_ids) or 1
        return self._send(s, "PUT", f"/api/v1/users/{user_id}",
                          json={"user_votes": rng.randint(1, 9), "last_ip": "10.0.0.9"})

    def user_delete(self, s, rng):
        return self._send(s, "DELETE", f"/api/v1/users/{self._take(self._user_ids)}")

    def alat_list(self, s, rng):
        params = rng.choice([{}, {"page": 1, "limit": 3}, {"search": "bor"},
                             {"comp_id": 5}, {"sort": "harga:desc"}])
        return self._get(s, "/api/v1/alat/", params=params)

    def alat_detail(self, s, rng):
        return self._get(s, f"/api/v1/alat/{self._pick(self._alat_ids) or 1}")

    def alat_create(self, s, rng):
        token = self._token()
        return self._remember(self._alat_ids, "id", self._send(
            s, "POST", "/api/v1/alat/", params={"token": token},
            json={"comp_id": 5, "outlet_id": 1, "nama": f"bor {rng.randrange(1000)}",
                  "ket": "load", "harga": rng.randint(1, 10**6), "stok": 3}))

    def alat_update(self, s, rng):
        return self._send(s, "PUT", f"/api/v1/alat/{self._pick(self._alat_ids) or 1}",
                          json={"stok": rng.randint(1, 50), "ket": "updated"})

    def alat_delete(self, s, rng):
        return self._send(s, "DELETE", f"/api/v1/alat/{self._take(self._alat_ids)}")

    def login(self, s, rng):
        r = s.post(self.base + "/api/v1/auth/login", timeout=self.timeout,
                   json={"username": "soak@load.test", "password": LOGIN_PASSWORD})
        if r.status_code == 200:
            with self._lock:
                self._tokens.append(r.json()["data"]["access_token"])
        return r

    def logout(self, s, rng):
        with self._lock:
            token = self._tokens.pop() if self._tokens else "none"
        return self._send(s, "POST", "/api/v1/auth/logout",
                          headers={"Authorization": f"Bearer {token}"})

    def _token(self):
        claims = {"auth_uuid": CREATOR_SESSION, "authorized": True,
                  "exp": int(time.time()) + 600, "user_id": CREATOR_ID}
        return jwt.encode(claims, self.secret, algorithm="HS256")

    # --- driving ----------------------------------------------------------------------

    def one(self, rng):
        """Sends one random request and records it; returns (route, status or None)."""
        _, route, op = rng.choices(self.ops, weights=self._weights)[0]
        start = time.monotonic()
        status, message = None, ""
        try:
            r = op(self._session(), rng)
            status = r.status_code
            if r.headers.get("Content-Type", "").startswith("application/json"):
                try:
                    message = r.json().get("meta", {}).get("message", "")
                except ValueError:
                    message = "<bad json>"
        except requests.RequestException as e:
            message = type(e).__name__
            self._local.__dict__.pop("session", None)
        self.tally.record(route, start, time.monotonic(), status, message)
        return route, status

    def run(self, threads, stop_event, seed=0):
        """Runs `threads` clients until `stop_event` is set; returns the threads started."""
        def client(n):
            rng = random.Random(seed * 1000 + n)
            while not stop_event.is_set():
                self.one(rng)
        started = [threading.Thread(target=client, args=(n,), daemon=True)
                   for n in range(threads)]
        for t in started:
            t.start()
        return started
