"""What operators see: the readiness route with the database up, gone and back, the request
id in answers and in the request log, and that no secret reaches the start-up line or any
log of a server run.

The database "goes away" behind a TCP relay that the test closes; the shared database
servers are never stopped.
"""

import http.client
import re
import socket
import threading
import time

import pytest
import requests

import apidoc
import dbutil

READY = "/ready"


class Relay:
    """A TCP relay to the test database that can be cut and restored on the same port, and
    that holds back what the database sends by `delay` seconds."""

    def __init__(self, host, port):
        self.target = (host, port)
        self.port = None
        self.delay = 0.0
        self.lock = threading.Lock()
        self.conns = []
        self.listener = None
        self.start()

    def start(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port or 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, args=(self.listener,), daemon=True).start()

    def _accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(self.target)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.conns += [client, upstream]
            for a, b, answers in ((client, upstream, False), (upstream, client, True)):
                threading.Thread(target=self._pipe, args=(a, b, answers), daemon=True).start()

    def _pipe(self, src, dst, answers):
        try:
            while data := src.recv(65536):
                if answers and self.delay:
                    time.sleep(self.delay)
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        """Refuses new connections and breaks the open ones."""
        # shutdown wakes the thread blocked in accept; close alone would leave it listening.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            conns, self.conns = self.conns, []
        for s in conns:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


@pytest.fixture
def relay():
    r = Relay(dbutil.HOST, dbutil.PORT)
    yield r
    r.cut()


def ready_answer(server):
    r = server.get(READY, key=None, timeout=15)
    apidoc.check(r, "GET", READY)
    assert r.headers["Cache-Control"] == "no-store"
    return r.status_code, r.json()


def eventually(probe, want, seconds=10):
    deadline = time.time() + seconds
    while True:
        got = probe()
        if got == want or time.time() > deadline:
            return got
        time.sleep(0.2)


def test_ready_follows_the_database(make_server, relay):
    server = make_server(MAIN_DB_PORT=str(relay.port))
    up = (200, {"database": "ok", "status": "ready"})
    down = (503, {"database": "unreachable", "status": "unavailable"})
    assert ready_answer(server) == up

    relay.cut()
    assert eventually(lambda: ready_answer(server), down) == down
    assert server.get("/health", key=None).status_code == 200

    relay.start()
    assert eventually(lambda: ready_answer(server), up) == up
    assert server.get("/api/v1/dashboard/summary").status_code == 200


UNITS = {"ns": 1e-9, "µs": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(text):
    m = re.fullmatch(r"([0-9.]+)(ns|µs|ms|s)", text)
    assert m, text
    return float(m.group(1)) * UNITS[m.group(2)]


def timing_of(server, path):
    """The waits that end the request-log line for `path`, in seconds."""
    out = server.logs()[0]
    m = re.search(r'^\[HTTP\] .*"' + re.escape(path) +
                  r'" \| rid=\S+ \| db=(\S+) pool=(\S+) handover=(\S+)$', out, re.M)
    assert m, out
    return tuple(seconds(t) for t in m.groups())


def test_request_timing_shows_where_a_handler_waited(make_server, relay):
    server = make_server(MAIN_DB_PORT=str(relay.port), REQUEST_TIMING="true")
    assert server.get("/api/v1/dashboard/summary").status_code == 200  # prepares the statement
    relay.delay = 0.2
    assert server.get("/api/v1/dashboard/summary?held").status_code == 200
    relay.delay = 0
    assert server.get("/api/v1/?timing", key=None).status_code == 200

    database, _, _ = timing_of(server, "/api/v1/dashboard/summary?held")
    assert 0.2 <= database < 10
    assert timing_of(server, "/api/v1/?timing") == (0, 0, 0)


def test_ready_without_a_database_connection(make_server):
    server = make_server(MAIN_DB_IS_PORT="")
    assert ready_answer(server) == (503, {"database": "not connected", "status": "unavailable"})


# Request ids

GENERATED = re.compile(r"[0-9a-f]{16}")


def logged_ids(server, path):
    """The request ids of the request-log lines for `path`, in order."""
    out = server.logs()[0]
    return [m.group(1) for m in re.finditer(
        r'^\[HTTP\] .*"' + re.escape(path) + r'" \| rid=(\S+)$', out, re.M)]


def test_generated_request_ids_are_fresh_and_logged(server):
    path = "/api/v1/?generated"
    ids = [server.get(path, key=None).headers["X-Request-Id"] for _ in range(3)]
    assert all(GENERATED.fullmatch(i) for i in ids), ids
    assert len(set(ids)) == 3
    assert logged_ids(server, path) == ids


@pytest.mark.parametrize("sent, echoed", [
    ("client-id-42", "client-id-42"),
    ("a" * 100, "a" * 64),
    ("id with\tblanks", "idwithblanks"),
    ("caf\u00e9:1", "caf:1"),
])
def test_client_request_id_is_echoed_cleaned(server, sent, echoed):
    path = f"/api/v1/?sent={len(sent)}"
    r = server.get(path, key=None, headers={"X-Request-Id": sent.encode("latin-1")})
    assert r.headers["X-Request-Id"] == echoed
    assert logged_ids(server, path)[-1] == echoed


def test_unusable_client_id_is_replaced(server):
    r = server.get("/api/v1/", key=None, headers={"X-Request-Id": "\u00e9\u00e9".encode("latin-1")})
    assert GENERATED.fullmatch(r.headers["X-Request-Id"])


def test_request_id_rides_on_every_answer_and_changes_nothing_else(server):
    plain = server.get("/api/v1/", key=None)
    tagged = server.get("/api/v1/", key=None, headers={"X-Request-Id": "same-body"})
    assert tagged.content == plain.content and tagged.status_code == plain.status_code
    assert {k for k in tagged.headers if k.lower() != "date"} == \
        {k for k in plain.headers if k.lower() != "date"}
    for path, key, status in (("/no/such/route", None, 404), ("/api/v1/users/", None, 400),
                              ("/api/v1/users/", "wrong", 403), (READY, None, 200)):
        r = server.get(path, key=key, headers={"X-Request-Id": f"probe-{status}"})
        assert (r.status_code, r.headers["X-Request-Id"]) == (status, f"probe-{status}")
    r = server.get("/api/v1", key=None, allow_redirects=False,
                   headers={"X-Request-Id": "probe-301"})
    assert (r.status_code, r.headers["X-Request-Id"]) == (301, "probe-301")


# Secrets in logs

SECRETS = {
    "API_KEY_POINT": "apikey-7c1e9b0d55",
    "JWT_SECRET": "jwtsecret-2fa8c4e7",
    "DO_ACCESS_KEY": "doaccess-91b3e6",
    "DO_SECRET_KEY": "dosecret-d04a7f",
}
LOGIN_PASSWORD = "loginpass-6e2b91"


def settings_lines(out):
    return [line for line in out.splitlines() if " settings: " in line]


def test_no_secret_in_the_start_up_line_or_the_logs(make_server, db):
    server = make_server(SERVER_MODE="debug", DB_DEBUG_MODE="true", **SECRETS)
    key = SECRETS["API_KEY_POINT"]
    created = server.post("/api/v1/users/", key=key,
                          files={"user_nama": (None, "op"), "user_pass": (None, LOGIN_PASSWORD)})
    assert created.status_code == 200, created.text
    login = server.post("/api/v1/auth/login", key=None,
                        json={"username": "op", "password": LOGIN_PASSWORD})
    token = login.json()["data"]["access_token"]
    server.post("/api/v1/auth/login", key=None, json={"username": "op", "password": "wrong"})
    server.post("/api/v1/alat/", key=key, params={"token": token}, json={"nama": "Bor"})
    server.post("/api/v1/auth/logout", key=key, headers={"Authorization": f"Bearer {token}"})
    server.get("/api/v1/users/", key="not-" + key)
    server.stop()
    out = (server.dir / "stdout.log").read_text(errors="replace")
    err = (server.dir / "stderr.log").read_text(errors="replace")

    lines = settings_lines(out)
    assert len(lines) == 1, out
    for name in SECRETS:
        assert f" {name}=(set)" in lines[0]
    assert " MAIN_DB_PASSWORD=(set)" in lines[0]
    assert "DB_DEBUG_MODE=true" in lines[0]
    secrets = list(SECRETS.values()) + [LOGIN_PASSWORD, token]
    if len(dbutil.PASSWORD) >= 8 and dbutil.PASSWORD not in (dbutil.USER, dbutil.NAME):
        secrets.append(dbutil.PASSWORD)
    for secret in secrets:
        assert secret not in out and secret not in err, secret
    assert "token=***" in out  # the request log keeps the parameter, not its value


def test_secrets_sent_every_way_stay_out_of_the_logs(make_server, db):
    """Passwords and tokens in bodies, in query strings (by their own names, by names that
    merely hold "pass", "secret" or "token", by percent-escaped names) and the key header:
    none reaches standard output (request and statement log) or standard error."""
    server = make_server(SERVER_MODE="debug", DB_DEBUG_MODE="true", **SECRETS)
    key = SECRETS["API_KEY_POINT"]
    sent = {name: f"{name}-4d1f9a" for name in
            ("userpw", "userpw2", "poolpw", "poolpw2", "tepass", "wrongpw",
             "escaped", "secretval", "refresh")}
    created = server.post("/api/v1/users/", key=key,
                          files={"user_nama": (None, "ops"), "user_pass": (None, sent["userpw"])})
    assert created.status_code == 200, created.text
    uid = created.json()["data"]["user_id"]
    assert server.put(f"/api/v1/users/{uid}", key=key, params={"user_pass": sent["userpw2"]},
                      data={"user_nama": "ops", "user_pass": sent["userpw2"]}).status_code == 200
    # The account pool by form and by query, a vote through it, and a second one refused.
    assert server.post("/api/v1/vote/", key=key, data={"user_nama": "p@x",
                                                       "user_pass": sent["poolpw"]}).ok
    assert server.post("/api/v1/vote/", key=key, params={"user_nama": "q@x",
                                                         "user_pass": sent["poolpw2"]}).ok
    for _ in range(2):
        server.post("/api/v1/vote/submit_vote", key=key, params={"te_pass": sent["tepass"]},
                    data={"email": "p@x", "dj1": "A", "password": sent["poolpw"]})
    login = server.post("/api/v1/auth/login", key=None,
                        params={"username": "ops", "password": sent["userpw2"]})
    assert login.status_code == 200, login.text
    token = login.json()["data"]["access_token"]
    server.post("/api/v1/auth/login", key=None, json={"username": "ops",
                                                      "password": sent["wrongpw"]})
    # http.client sends the target as written (requests would unescape "%70" first).
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    conn.request("POST", "/api/v1/auth/login?%70assword=" + sent["escaped"] + "&username=ops")
    assert conn.getresponse().status == 400
    conn.close()
    server.get("/api/v1/users/", key=key, params={"client_secret": sent["secretval"],
                                                  "refreshToken": sent["refresh"],
                                                  "access_token": token})
    server.post("/api/v1/auth/logout", key=key, params={"token": token})
    server.stop()
    out, err = ((server.dir / name).read_text(errors="replace")
                for name in ("stdout.log", "stderr.log"))

    for secret in [key, token, *sent.values()]:
        assert secret not in out and secret not in err, secret
    for shown in ("user_pass=***", "te_pass=***", "%70assword=***", "client_secret=***",
                  "refreshToken=***", "access_token=***", "token=***"):
        assert shown in out, shown


def test_a_refused_database_password_is_not_logged(make_server):
    password = "dbpassword-5b0e8c13"
    with pytest.raises(RuntimeError) as failed:
        make_server(MAIN_DB_PASSWORD=password)
    message = str(failed.value)
    assert "Error connecting to the database: " in message
    assert " MAIN_DB_PASSWORD=(set)" in message
    assert password not in message
