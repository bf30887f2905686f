"""Login and logout, with tokens checked by PyJWT and hashes made by python's bcrypt."""

import time

import bcrypt
import jwt
import pytest

import apidoc
import conftest
import dbutil


def add_user(db, name, email, password, user_id=None, level=1, prefix=b"2a", cost=4):
    hashed = bcrypt.hashpw(password.encode(), bcrypt.gensalt(cost, prefix=prefix)).decode()
    if prefix == b"2b" and user_id == 99:
        hashed = "$2y$" + hashed[4:]  # the 2y spelling of the same algorithm
    columns = "level_id, user_nama, user_email, user_pass, user_votes, photo, id_tmp_email, last_ip"
    values = [level, name, email, hashed, 7, "", 0, ""]
    if user_id is not None:
        columns = "user_id, " + columns
        values = [user_id] + values
    dbutil.execute(db, f'INSERT INTO "user" ({columns}) VALUES ({", ".join(["%s"] * len(values))})',
                   values)


def login(server, username, password, **kw):
    return server.post("/api/v1/auth/login", key=None,
                       json={"username": username, "password": password}, **kw)


def sessions(db):
    return dbutil.fetchall(db, "SELECT user_id, auth_uuid, expires_in FROM login_auths")


def test_login_answers_token_and_user(server, db):
    add_user(db, "andi", "andi@example.com", "rahasia", user_id=5)
    before = int(time.time())
    r = login(server, "andi@example.com", "rahasia")
    assert r.status_code == 200, r.text
    body = r.json()
    conftest.assert_meta(body, "Login Success", paginated=False)
    assert body["pagination"] is None
    data = body["data"]
    assert data["token_type"] == "Bearer"
    assert data["user"] == {"user_id": 5, "level_id": 1, "user_nama": "andi",
                            "user_email": "andi@example.com", "user_votes": 0, "photo": "",
                            "time_vote": data["user"]["time_vote"], "id_tmp_email": 0,
                            "last_ip": ""}
    claims = jwt.decode(data["access_token"], conftest.JWT_SECRET, algorithms=["HS256"])
    assert set(claims) == {"auth_uuid", "authorized", "exp", "user_id"}
    assert claims["user_id"] == 5 and claims["authorized"] is True
    assert jwt.get_unverified_header(data["access_token"]) == {"alg": "HS256", "typ": "JWT"}
    assert before + 3600 <= claims["exp"] <= int(time.time()) + 3601
    assert claims["exp"] - data["expires_in"] in (0, 1)
    assert sessions(db) == [(5, claims["auth_uuid"], data["expires_in"])]


@pytest.mark.parametrize("identifier", ["0812", "62812", "+62812", "phone-user"])
def test_phone_forms_find_the_user(server, db, identifier):
    add_user(db, "phone-user", "+62812", "pw")
    assert login(server, identifier, "pw").status_code == 200


def test_lookup_rules_and_failures(server, db):
    add_user(db, "first", "shared", "one", user_id=1)
    add_user(db, "shared", "second@example.com", "two", user_id=2)
    # The e-mail of one user is the user name of another: the smaller id wins.
    assert login(server, "shared", "one").json()["data"]["user"]["user_id"] == 1
    cases = [("812", "pw", "Data tidak ditemukan"),
             ("second@example.com", "wrong", "password is incorrect")]
    for username, password, message in cases:
        r = login(server, username, password)
        assert (r.status_code, r.json()["meta"]["message"]) == (400, message)
        assert r.json()["data"] is None
    r = server.post("/api/v1/auth/login", key=None, data="{",
                    headers={"Content-Type": "application/json"})
    assert (r.status_code, r.json()["meta"]["message"]) == (400, "Invalid format")
    dbutil.execute(db, "UPDATE \"user\" SET user_pass = 'plain' WHERE user_id = 2")
    r = login(server, "second@example.com", "two")
    assert r.json()["meta"]["message"].startswith("could not verify password: ")


@pytest.mark.parametrize("prefix, cost, user_id", [(b"2a", 4, 10), (b"2b", 12, 11),
                                                   (b"2b", 4, 99)])
def test_hashes_made_elsewhere_verify(server, db, prefix, cost, user_id):
    add_user(db, f"u{user_id}", f"u{user_id}@x", "pw", user_id=user_id, prefix=prefix, cost=cost)
    assert login(server, f"u{user_id}", "pw").status_code == 200


def test_second_login_replaces_the_session(server, db):
    add_user(db, "budi", "budi@example.com", "pw")
    first = login(server, "budi", "pw").json()["data"]["access_token"]
    second = login(server, "budi", "pw").json()["data"]["access_token"]
    assert len(sessions(db)) == 1
    bearer = lambda token: {"Authorization": f"Bearer {token}"}
    r = server.post("/api/v1/auth/logout", headers=bearer(first))
    assert (r.status_code, r.json()["meta"]["code"]) == (401, 401)
    assert r.json()["meta"]["message"] == "You are not authorized to access this resource."
    r = server.post("/api/v1/auth/logout", headers=bearer(second))
    assert (r.status_code, r.json()["meta"]["message"]) == (200, "Logout Success")
    assert server.post("/api/v1/auth/logout", headers=bearer(second)).status_code == 401
    assert sessions(db) == []


def test_token_in_query_wins_and_algorithms(server, db):
    add_user(db, "cici", "cici@example.com", "pw", user_id=3)
    token = login(server, "cici", "pw").json()["data"]["access_token"]
    claims = jwt.decode(token, conftest.JWT_SECRET, algorithms=["HS256"])
    refused = [jwt.encode(claims, "another secret", algorithm="HS256"),
               jwt.encode(claims, None, algorithm="none"),
               "not-a-token"]
    for bad in refused:
        r = server.post("/api/v1/auth/logout", params={"token": bad},
                        headers={"Authorization": f"Bearer {token}"})
        assert r.status_code == 401
    hs512 = jwt.encode(claims, conftest.JWT_SECRET, algorithm="HS512")
    r = server.post("/api/v1/auth/logout", params={"token": hs512},
                    headers={"Authorization": "Bearer not-a-token"})
    assert r.status_code == 200


def test_unusable_lifetime_or_secret_issues_no_token(make_server, db):
    add_user(db, "dedi", "dedi@example.com", "pw")
    server = make_server(JWT_TIME_TO_LIVE="soon")
    now = int(time.time())
    r = login(server, "dedi", "pw")
    assert (r.status_code, r.json()["meta"]["message"]) == (400, "Please try to login later")
    [(_, _, expires)] = sessions(db)
    assert now <= expires <= int(time.time())

    server = make_server(JWT_SECRET="")
    r = login(server, "dedi", "pw")
    assert r.json()["meta"]["message"] == "Please try to login later"
    forged = jwt.encode({"auth_uuid": "x", "user_id": 1}, "", algorithm="HS256")
    assert server.post("/api/v1/auth/logout", params={"token": forged}).status_code == 401


def test_failed_logins_are_throttled_per_name_and_address(make_server, db):
    add_user(db, "tono", "tono@example.com", "benar")
    server = make_server(LOGIN_MAX_FAILURES_PER_NAME="3", LOGIN_MAX_FAILURES_PER_ADDRESS="5",
                         LOGIN_FAILURE_WINDOW="600")
    assert ("login_failures_per_name=3 login_failures_per_address=5 login_failure_window=600s"
            in server.logs()[0])
    # The client address is the one the request log records: the proxy's X-Forwarded-For.
    guesser = {"headers": {"X-Forwarded-For": "203.0.113.5"}}
    for _ in range(3):
        r = login(server, "tono", "salah", **guesser)
        assert (r.status_code, r.json()["meta"]["message"]) == (400, "password is incorrect")

    for password in ("salah", "benar"):  # refused before the password is looked at
        r = login(server, "TONO", password, **guesser)
        assert r.status_code == 429, r.text
        assert r.json() == {"meta": {"code": 429, "status": "Error", "message":
                                     "Too many failed login attempts, please try to login later",
                                     "is_paginated": False},
                            "pagination": None, "data": None}
        assert 590 <= int(r.headers["Retry-After"]) <= 600
        apidoc.check(r, "POST", "/api/v1/auth/login")
    assert "| 429 |" in server.logs()[0] and "203.0.113.5" in server.logs()[0]

    # The owner, from an address that has not failed, still logs in; success clears the pair.
    owner = {"headers": {"X-Forwarded-For": "198.51.100.7"}}
    login(server, "tono", "salah", **owner)
    assert login(server, "tono", "benar", **owner).status_code == 200
    for _ in range(3):
        assert login(server, "tono", "salah", **owner).status_code == 400
    assert login(server, "tono", "salah", **owner).status_code == 429

    # Unknown names count against the address too: two more from the guesser fill its five.
    for name in ("nobody1", "nobody2"):
        r = login(server, name, "x", **guesser)
        assert (r.status_code, r.json()["meta"]["message"]) == (400, "Data tidak ditemukan")
    assert login(server, "someone-else", "x", **guesser).status_code == 429


def test_password_past_72_bytes_is_wrong_without_hashing(server, db):
    # bcrypt reads 72 bytes; user creation refuses longer passwords, so a longer one presented
    # at login can never be the stored one and is answered as wrong before any hash.
    exact = "p" * 72
    add_user(db, "panjang", "panjang@example.com", exact, user_id=72)
    assert login(server, "panjang", exact).status_code == 200
    for longer in (exact + "tail", exact + "p", "p" * 1000):
        r = login(server, "panjang", longer)
        assert (r.status_code, r.json()["meta"]["message"]) == (400, "password is incorrect")
        assert r.json()["data"] is None
    # A cost-31 hash takes days: an answer within seconds proves nothing was hashed.
    dbutil.execute(db, 'UPDATE "user" SET user_pass = %s WHERE user_id = 72',
                   ("$2b$31$" + bcrypt.hashpw(b"x", bcrypt.gensalt(4))[7:].decode(),))
    started = time.monotonic()
    r = login(server, "panjang", exact + "x", timeout=10)
    assert (r.status_code, r.json()["meta"]["message"]) == (400, "password is incorrect")
    assert time.monotonic() - started < 5


def test_forwarded_for_counts_only_from_trusted_proxies(make_server, db):
    add_user(db, "wati", "wati@example.com", "benar")
    limits = dict(LOGIN_MAX_FAILURES_PER_NAME="3", LOGIN_MAX_FAILURES_PER_ADDRESS="0",
                  LOGIN_FAILURE_WINDOW="600")

    # The test's own peer is 127.0.0.1; with the loopback left out of the list, every
    # X-Forwarded-For is the client's own word and ignored: forged addresses share one count.
    server = make_server(HTTP_TRUSTED_PROXIES="192.0.2.1, 2001:db8::/32", **limits)
    assert "trusted_proxies=192.0.2.1,2001:db8::/32 " in server.logs()[0]
    for i in range(3):
        r = login(server, "wati", "salah", headers={"X-Forwarded-For": f"203.0.113.{i}"})
        assert (r.status_code, r.json()["meta"]["message"]) == (400, "password is incorrect")
    for forged, password in (("198.51.100.99", "salah"), ("203.0.113.77, 10.0.0.1", "benar")):
        r = login(server, "wati", password,
                  headers={"X-Forwarded-For": forged, "X-Real-IP": "198.51.100.98"})
        assert r.status_code == 429, r.text
    log = server.logs()[0]
    assert "203.0.113." not in log and "198.51.100." not in log
    assert log.count("127.0.0.1 | POST") == 5

    # A trusted peer's header names the client: the right-most address that is not itself a
    # trusted proxy, so entries a client puts in front of the proxies' own do not escape.
    server = make_server(HTTP_TRUSTED_PROXIES="127.0.0.0/8, 10.0.0.0/8", **limits)
    for i in range(3):
        r = login(server, "wati", "salah",
                   headers={"X-Forwarded-For": f"198.51.100.{i}, 203.0.113.5, 10.9.8.7"})
        assert r.status_code == 400
    r = login(server, "wati", "salah", headers={"X-Forwarded-For": "1.2.3.4, 203.0.113.5"})
    assert r.status_code == 429
    assert "203.0.113.5 | POST" in server.logs()[0]
    r = login(server, "wati", "benar", headers={"X-Forwarded-For": "203.0.113.6"})
    assert r.status_code == 200, r.text
    assert "203.0.113.6 | POST" in server.logs()[0]
    # Without the header the peer itself is the client.
    assert login(server, "wati", "benar").status_code == 200
    assert "127.0.0.1 | POST" in server.logs()[0]


@pytest.mark.parametrize("value, named", [
    ("10.0.0.0/33", '"10.0.0.0/33" has a prefix length outside 0 to 32'),
    ("proxy.internal", '"proxy.internal" is not an IP address or CIDR block'),
    ("127.0.0.1,", "an empty entry (a comma at either end, or two in a row)"),
])
def test_a_malformed_trusted_proxy_list_ends_start_up(tmp_path, migrated, value, named):
    conftest.write_env(tmp_path, conftest.base_env(HTTP_TRUSTED_PROXIES=value))
    result = conftest.run_command(tmp_path, timeout=20)
    assert result.returncode == 1
    [line] = result.stderr.splitlines()
    assert line.endswith("HTTP_TRUSTED_PROXIES: " + named + "; expected comma-separated IP "
                         "addresses and CIDR blocks (e.g. 127.0.0.1, 10.0.0.0/8, fd00::/8), "
                         "or none")
    assert "trusted_proxies=(invalid)" in result.stdout
