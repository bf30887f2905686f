"""Who gets in: the API key on every guarded route, and forged or stale access tokens on the
two routes that read one. Every refused request must leave the database as it was."""

import http.client
import json
import time
import urllib.parse

import bcrypt
import jwt
import pytest

import conftest
import dbutil

KEY = conftest.API_KEY
TOKEN_ERROR = "You are not authorized to access this resource."

# Every key-guarded route with a request that would change something if it got through.
GUARDED = [
    ("POST", "/api/v1/auth/logout", {}),
    ("GET", "/api/v1/users/", {}),
    ("GET", "/api/v1/users/100", {}),
    ("POST", "/api/v1/users/", {"files": {"user_nama": (None, "intruder")}}),
    ("PUT", "/api/v1/users/100", {"json": {"user_nama": "intruder"}}),
    ("DELETE", "/api/v1/users/100", {}),
    ("GET", "/api/v1/alat/", {}),
    ("GET", "/api/v1/alat/100", {}),
    ("POST", "/api/v1/alat/", {"json": {"nama": "intruder"}}),
    ("PUT", "/api/v1/alat/100", {"json": {"nama": "intruder"}}),
    ("DELETE", "/api/v1/alat/100", {}),
    ("GET", "/api/v1/dashboard/summary", {}),
    ("POST", "/api/v1/vote/submit_vote", {"data": {"email": "pool@x", "dj1": "A"}}),
    ("POST", "/api/v1/vote/", {"data": {"user_nama": "intruder@x"}}),
    ("GET", "/api/v1/vote/accountsc", {"params": {"email": "pool@x"}}),
]

# (header name, value) lists; None sends no key header.
REFUSED_KEYS = [
    pytest.param(None, 400, "Failed", id="no key"),
    pytest.param([("x-api-key", "")], 400, "Failed", id="empty key"),
    pytest.param([("x-api-key", "wrong")], 403, "Request Invalid", id="wrong key"),
    pytest.param([("x-api-key", KEY.upper())], 403, "Request Invalid", id="key in capitals"),
    pytest.param([("x-api-key", KEY.title())], 403, "Request Invalid", id="key in title case"),
    pytest.param([("x-api-key", KEY + "x")], 403, "Request Invalid", id="key plus a byte"),
    pytest.param([("x-api-key", KEY[:-1])], 403, "Request Invalid", id="key prefix"),
    pytest.param([("x-api-key", KEY + " x")], 403, "Request Invalid", id="key, space, more"),
    pytest.param([("x-api-key", "wrong"), ("x-api-key", KEY)], 403, "Request Invalid",
                 id="first of two is wrong"),
    pytest.param([("api-key", KEY)], 400, "Failed", id="other header name"),
    pytest.param([("Authorization", f"Bearer {KEY}")], 400, "Failed", id="key as bearer"),
]

# Accepted spellings: header names ignore case, and an HTTP field value never includes the
# blanks around it, so a trailing space is not part of the key the server sees.
ADMITTED_KEYS = [
    pytest.param([("x-api-key", KEY)], id="right key"),
    pytest.param([("X-API-KEY", KEY)], id="header name in capitals"),
    pytest.param([("x-api-key", KEY + " ")], id="trailing space"),
    pytest.param([("x-api-key", KEY), ("x-api-key", "wrong")], id="first of two is right"),
]


def raw_request(server, method, path, headers, body=b"", content_type=None):
    """Sends one request with exactly the given header lines (repeats included)."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    try:
        conn.putrequest(method, path, skip_accept_encoding=True)
        for name, value in headers or []:
            conn.putheader(name, value)
        if content_type:
            conn.putheader("Content-Type", content_type)
        conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def snapshot(db):
    return {t: sorted(map(repr, dbutil.fetchall(db, f'SELECT * FROM "{t}"')))
            for t in dbutil.TABLES}


@pytest.fixture
def seeded(db):
    hashed = bcrypt.hashpw(b"pw", bcrypt.gensalt(4)).decode()
    dbutil.execute(db, 'INSERT INTO "user" (user_id, level_id, user_nama, user_email, user_pass, '
                       "user_votes, photo, id_tmp_email, last_ip) "
                       "VALUES (100, 1, 'owner', 'owner@x', %s, 0, '', 0, '')", (hashed,))
    dbutil.execute(db, "INSERT INTO m_alat (id, comp_id, outlet_id, nama, ket, harga, stok, "
                       "created_by, created_at, updated_at) "
                       "VALUES (100, 5, 1, 'Bor', '', 10, 1, 100, NULL, NULL)")
    dbutil.execute(db, "INSERT INTO vote_artist (va_id, va_nama, va_target, va_target_mix, "
                       "va_nowvote, va_lastpos, va_selisih) VALUES (1, 'A', '9', '1', 0, 0, 0)")
    dbutil.execute(db, "INSERT INTO tmp_email (te_namadepan, te_namabelakang, te_email, te_pass, "
                       "te_flag, ip) VALUES ('pool@x', 'pool@x', 'pool@x', 'pw', 0, '')")
    return db


def encode_form(kw):
    """The body and content type of a GUARDED entry's payload."""
    if "json" in kw:
        return json.dumps(kw["json"]).encode(), "application/json"
    if "data" in kw:
        return urllib.parse.urlencode(kw["data"]).encode(), "application/x-www-form-urlencoded"
    if "files" in kw:
        parts = b"".join(b'--b\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                         % (k.encode(), v[1].encode()) for k, v in kw["files"].items())
        return parts + b"--b--\r\n", "multipart/form-data; boundary=b"
    return b"", None


def target(path, kw):
    if "params" in kw:
        return path + "?" + urllib.parse.urlencode(kw["params"])
    return path


@pytest.mark.parametrize("headers, status, message", REFUSED_KEYS)
def test_refused_keys_reach_no_handler(server, seeded, headers, status, message):
    before = snapshot(seeded)
    for method, path, kw in GUARDED:
        body, content_type = encode_form(kw)
        got, raw = raw_request(server, method, target(path, kw), headers, body, content_type)
        answer = json.loads(raw)
        assert (got, answer["meta"]["message"]) == (status, message), (method, path)
        assert answer["meta"]["code"] == status
        assert answer["pagination"] == [] and answer["data"] is None, (method, path)
    assert snapshot(seeded) == before


@pytest.mark.parametrize("headers", ADMITTED_KEYS)
def test_admitted_keys_reach_every_handler(server, seeded, headers):
    for method, path, kw in GUARDED:
        if method != "GET":
            continue  # reads only: the admitted writes would change the fixture between routes
        body, content_type = encode_form(kw)
        got, raw = raw_request(server, method, target(path, kw), headers, body, content_type)
        assert got == 200, (method, path, raw)


def test_right_key_runs_each_write_handler(server, seeded):
    # The write handlers answer their own messages, never the guard's.
    for method, path, kw in GUARDED:
        body, content_type = encode_form(kw)
        _, raw = raw_request(server, method, target(path, kw), [("x-api-key", KEY)], body,
                             content_type)
        assert json.loads(raw)["meta"]["message"] not in ("Failed", "Request Invalid"), path


# Tokens -------------------------------------------------------------------------------


def login_token(server):
    r = server.post("/api/v1/auth/login", key=None, json={"username": "owner", "password": "pw"})
    assert r.status_code == 200, r.text
    return r.json()["data"]["access_token"]


def forged(claims, kind):
    """A token that must not pass, made from a genuine token's claims."""
    if kind == "other secret":
        return jwt.encode(claims, "not-the-secret", algorithm="HS256")
    if kind == "alg none":
        return jwt.encode(claims, None, algorithm="none")
    if kind == "alg none, genuine signature":
        genuine = jwt.encode(claims, conftest.JWT_SECRET, algorithm="HS256")
        header = jwt.utils.base64url_encode(b'{"alg":"none","typ":"JWT"}').decode()
        return header + genuine[genuine.index("."):]
    if kind == "expired":
        return jwt.encode({**claims, "exp": int(time.time()) - 5}, conftest.JWT_SECRET,
                          algorithm="HS256")
    if kind == "not yet valid":
        return jwt.encode({**claims, "nbf": int(time.time()) + 600}, conftest.JWT_SECRET,
                          algorithm="HS256")
    if kind == "no signature":
        genuine = jwt.encode(claims, conftest.JWT_SECRET, algorithm="HS256")
        return genuine[:genuine.rindex(".") + 1]
    if kind == "claims swapped":
        genuine = jwt.encode(claims, conftest.JWT_SECRET, algorithm="HS256")
        other = jwt.utils.base64url_encode(
            json.dumps({**claims, "user_id": 2}, separators=(",", ":")).encode()).decode()
        head, _, sig = genuine.split(".")
        return f"{head}.{other}.{sig}"
    if kind == "user id not a number":
        return jwt.encode({**claims, "user_id": "1"}, conftest.JWT_SECRET, algorithm="HS256")
    raise ValueError(kind)


FORGERIES = ["other secret", "alg none", "alg none, genuine signature", "expired",
             "not yet valid", "no signature", "claims swapped", "user id not a number"]


@pytest.mark.parametrize("kind", FORGERIES)
def test_forged_tokens_are_refused(server, seeded, kind):
    genuine = login_token(server)
    bad = forged(jwt.decode(genuine, conftest.JWT_SECRET, algorithms=["HS256"]), kind)
    before = snapshot(seeded)
    for where in ({"params": {"token": bad}}, {"headers": {"Authorization": f"Bearer {bad}"}}):
        r = server.post("/api/v1/auth/logout", **where)
        assert (r.status_code, r.json()["meta"]["message"]) == (401, TOKEN_ERROR)
        r = server.post("/api/v1/alat/", json={"nama": "forged"}, **where)
        assert (r.status_code, r.json()["meta"]["message"]) == (400, TOKEN_ERROR)
    assert snapshot(seeded) == before
    assert server.post("/api/v1/auth/logout", params={"token": genuine}).status_code == 200


def create_with(server, token, nama):
    return server.post("/api/v1/alat/", params={"token": token}, json={"nama": nama})


def items_named(db, nama):
    return dbutil.fetchall(db, "SELECT created_by FROM m_alat WHERE nama = %s", (nama,))


def test_logout_ends_the_tokens_power_at_once(server, seeded):
    token = login_token(server)
    r = create_with(server, token, "before")
    assert (r.status_code, r.json()["data"]["created_by"]) == (200, 100), r.text
    assert server.post("/api/v1/auth/logout", params={"token": token}).status_code == 200
    # Signed and unexpired, but its session is gone: answered as a token that does not verify.
    before = snapshot(seeded)
    for where in ({"params": {"token": token}}, {"headers": {"Authorization": f"Bearer {token}"}}):
        r = server.post("/api/v1/alat/", json={"nama": "after"}, **where)
        assert (r.status_code, r.json()) == (400, {
            "meta": {"code": 400, "status": "Error", "message": TOKEN_ERROR,
                     "is_paginated": False}, "pagination": None, "data": None})
        r = server.post("/api/v1/auth/logout", **where)
        assert (r.status_code, r.json()["meta"]["message"]) == (401, TOKEN_ERROR)
    assert snapshot(seeded) == before and items_named(seeded, "after") == []


def test_a_newer_login_ends_the_older_token(server, seeded):
    first = login_token(server)
    second = login_token(server)
    r = create_with(server, first, "stale")
    assert (r.status_code, r.json()["meta"]["message"]) == (400, TOKEN_ERROR)
    assert create_with(server, second, "fresh").status_code == 200
    assert items_named(seeded, "stale") == [] and items_named(seeded, "fresh") == [(100,)]


def test_deleted_session(server, seeded):
    token = login_token(server)
    dbutil.execute(seeded, "DELETE FROM login_auths")
    r = server.post("/api/v1/auth/logout", params={"token": token})
    assert (r.status_code, r.json()["meta"]["message"]) == (401, TOKEN_ERROR)
    r = create_with(server, token, "late")
    assert (r.status_code, r.json()["meta"]["message"]) == (400, TOKEN_ERROR)
    assert items_named(seeded, "late") == []


def test_deleted_user(server, seeded):
    token = login_token(server)
    assert create_with(server, token, "alive").status_code == 200
    assert server.delete("/api/v1/users/100").status_code == 200
    # The session row outlives its user; the token does not.
    assert len(dbutil.fetchall(seeded, "SELECT id FROM login_auths WHERE user_id = 100")) == 1
    r = create_with(server, token, "ghost")
    assert (r.status_code, r.json()["meta"]["message"]) == (400, TOKEN_ERROR)
    r = server.post("/api/v1/auth/logout", params={"token": token})
    assert (r.status_code, r.json()["meta"]["message"]) == (401, TOKEN_ERROR)
    assert items_named(seeded, "ghost") == []


def test_a_token_for_another_users_session_is_refused(server, seeded):
    # Genuine signature, a real session id, but another user's id: the row must match both.
    token = login_token(server)
    claims = jwt.decode(token, conftest.JWT_SECRET, algorithms=["HS256"])
    dbutil.execute(seeded, 'INSERT INTO "user" (user_id, level_id, user_nama, user_email, '
                           "user_pass, user_votes, photo, id_tmp_email, last_ip) "
                           "VALUES (101, 1, 'other', 'other@x', 'x', 0, '', 0, '')")
    crossed = jwt.encode({**claims, "user_id": 101}, conftest.JWT_SECRET, algorithm="HS256")
    r = create_with(server, crossed, "crossed")
    assert (r.status_code, r.json()["meta"]["message"]) == (400, TOKEN_ERROR)
    assert server.post("/api/v1/auth/logout", params={"token": crossed}).status_code == 401
    assert create_with(server, token, "own").status_code == 200


def test_valid_token_without_key_is_refused(server, seeded):
    token = login_token(server)
    r = server.post("/api/v1/auth/logout", key=None, params={"token": token})
    assert (r.status_code, r.json()["meta"]["message"]) == (400, "Failed")
    r = server.post("/api/v1/alat/", key=None, params={"token": token}, json={"nama": "x"})
    assert (r.status_code, r.json()["meta"]["message"]) == (400, "Failed")
    assert len(dbutil.fetchall(seeded, "SELECT id FROM login_auths")) == 1


# Malformed query pairs ------------------------------------------------------------------


@pytest.mark.parametrize("escape", ["%zz", "%G0", "%"])
def test_malformed_pairs_never_become_text(server, seeded, escape):
    # Sent as raw bytes: HTTP clients escape a stray "%" themselves, which would hide the case.
    dbutil.execute(seeded, "INSERT INTO m_alat (id, comp_id, outlet_id, nama, ket, harga, stok, "
                           "created_by, created_at, updated_at) "
                           "VALUES (101, 5, 1, %s, '', 10, 1, 100, NULL, NULL)", (escape,))
    dbutil.execute(seeded, 'UPDATE "user" SET user_nama = %s', (escape,))
    before = snapshot(seeded)
    key = [("x-api-key", KEY)]

    # The paging and criteria parsers skip the pair.
    _, raw = raw_request(server, "GET", f"/api/v1/alat/?limit=1&page=2&page={escape}", key)
    paging = json.loads(raw)["pagination"]
    assert (paging["per_page"], paging["current_page"]) == (1, 2), raw
    _, raw = raw_request(server, "GET", f"/api/v1/alat/?limit=1&limit={escape}", key)
    assert json.loads(raw)["pagination"]["per_page"] == 1, raw
    _, raw = raw_request(server, "GET", f"/api/v1/alat/?search={escape}", key)
    assert json.loads(raw)["pagination"]["total_data"] == 2, raw

    # Binding from a query string or a URL-encoded body fails instead.
    form = "application/x-www-form-urlencoded"
    for method, path, body, content_type, message in [
        ("POST", f"/api/v1/vote/?user_nama=x&user_pass={escape}", b"", None, "Error"),
        ("POST", "/api/v1/vote/", f"user_nama=x&user_pass={escape}".encode(), form, "Error"),
        ("POST", f"/api/v1/auth/login?username={escape}&password=pw", b"", None,
         "Invalid format"),
        ("POST", "/api/v1/auth/login", f"username={escape}&password=pw".encode(), form,
         "Invalid format"),
    ]:
        status, raw = raw_request(server, method, path, key, body, content_type)
        assert (status, json.loads(raw)["meta"]["message"]) == (400, message), (path, body)
    status, raw = raw_request(server, "POST", f"/api/v1/vote/submit_vote?email={escape}", key)
    assert status == 400 and json.loads(raw)["meta"]["message"].startswith("invalid URL escape")
    assert snapshot(seeded) == before
