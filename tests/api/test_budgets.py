"""Requests answered from their header alone: the key guard and the avatar size before any
body is read, control bytes in a path, and the 503 of a full queue."""

import concurrent.futures
import http.client
import json
import socket
import subprocess
import threading
import time

import bcrypt
import pytest
import requests

import conftest
import dbutil

BUSY = {"meta": {"code": 503, "status": "Error", "message": "Service Unavailable",
                 "is_paginated": False}, "pagination": [], "data": None}


def header_only(server, method, path, headers):
    """Sends a request header announcing a body that never follows; the answer and whether
    the server closed the connection after it."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    try:
        conn.putrequest(method, path, skip_accept_encoding=True)
        for name, value in headers:
            conn.putheader(name, value)
        conn.endheaders()
        r = conn.getresponse()
        body = r.read()
        closed = conn.sock is None or conn.sock.recv(1) == b""
        return r.status, body, r.getheader("Connection"), closed
    finally:
        conn.close()


@pytest.mark.parametrize("key,status,message", [
    (None, 400, "Failed"),
    ("wrong", 403, "Request Invalid"),
])
def test_guarded_routes_refuse_before_reading_the_body(server, key, status, message):
    headers = [("Content-Type", "application/json"), ("Content-Length", str(900_000))]
    if key:
        headers.append(("x-api-key", key))
    for path in ("/api/v1/vote/submit_vote", "/api/v1/users/"):
        got, body, connection, closed = header_only(server, "POST", path, headers)
        assert got == status, path
        assert json.loads(body)["meta"]["message"] == message
        assert connection == "close" and closed, path


def test_an_avatar_far_above_the_limit_gets_the_size_refusal(server):
    headers = [("x-api-key", conftest.API_KEY),
               ("Content-Type", "multipart/form-data; boundary=XyZ"),
               ("Content-Length", str(20 << 20))]
    status, body, connection, closed = header_only(server, "POST", "/api/v1/users/", headers)
    assert status == 400
    assert json.loads(body) == {
        "meta": {"code": 400, "status": "Error",
                 "message": "file size too large, maximum allowed is 10 MB",
                 "is_paginated": False},
        "pagination": None, "data": None}
    assert connection == "close" and closed


@pytest.mark.parametrize("path", ["/api/v1/public/template/app.js%00.png",
                                  "/api/v1/public/template/a%0ab.js", "/health%00"])
def test_control_bytes_in_a_path_are_refused(server, path):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    try:
        conn.request("GET", path)
        assert conn.getresponse().status == 400
    finally:
        conn.close()


def test_a_login_flood_beyond_the_queue_gets_503_at_once(make_server, db):
    # One hash at a time and one login waiting: of eight logins at once, the rest find no
    # room. Cost 12 keeps each hash long enough for all eight to arrive meanwhile.
    hashed = bcrypt.hashpw(b"pw", bcrypt.gensalt(12)).decode()
    dbutil.execute(db, 'INSERT INTO "user" (user_id, level_id, user_nama, user_email, user_pass, '
                       "user_votes, photo, id_tmp_email, last_ip) "
                       "VALUES (7, 1, 'flood', 'flood@x', %s, 0, '', 0, '')", (hashed,))
    server = make_server(BCRYPT_CONCURRENCY="1", BCRYPT_QUEUE_LIMIT="1")
    assert "bcrypt_concurrency=1 bcrypt_queue_limit=1" in server.logs()[0]
    start = threading.Barrier(8)

    def login(_):
        start.wait()
        return server.post("/api/v1/auth/login", key=None,
                           json={"username": "flood@x", "password": "pw"})

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(login, range(8)))
    busy = [r for r in answers if r.status_code == 503]
    served = [r for r in answers if r.status_code == 200]
    assert len(busy) >= 5 and len(busy) + len(served) == 8, [r.status_code for r in answers]
    for r in busy:
        assert r.json() == BUSY
        assert r.headers["Retry-After"] == "1"
    # Refused at once, not after waiting behind the hashes.
    assert max(r.elapsed for r in busy) < min(r.elapsed for r in served)


def test_out_of_descriptors_accept_pauses_and_recovers(make_server):
    server = make_server()
    # Far fewer descriptors than the connection budget computed at start-up: accepting fails.
    subprocess.run(["prlimit", f"--pid={server.proc.pid}", "--nofile=96:96"], check=True)
    clients = []
    try:
        for _ in range(200):
            clients.append(socket.create_connection(("127.0.0.1", server.port), timeout=5))
        time.sleep(2)
        failures = server.logs()[1].count("accept: ")
        assert failures >= 1
        assert failures <= 30, "accept is retried in a loop instead of pausing"
    finally:
        for c in clients:
            c.close()
    deadline = time.time() + 5
    while time.time() < deadline:
        try:
            if server.get("/health", timeout=1).status_code == 200:
                break
        except requests.RequestException:
            time.sleep(0.1)
    assert server.get("/health", timeout=1).status_code == 200
