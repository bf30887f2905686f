"""Connections that send nothing, or a request one byte at a time, must not hold up other
clients, and are closed once their documented time is up (HTTP_IDLE_TIMEOUT for a
connection between requests, HTTP_READ_TIMEOUT for a request to arrive whole)."""

import socket
import threading
import time

import requests

import figures

IDLE = 2
READ = 3
REQUEST = (b"GET /api/v1/dashboard/summary HTTP/1.1\r\nHost: t\r\n"
           b"x-api-key: test-api-key\r\n\r\n")


def connect(server):
    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def seconds_until_closed(sock, limit=20):
    """Waits for the server to close `sock`; returns how long that took."""
    start = time.monotonic()
    sock.settimeout(limit)
    try:
        while sock.recv(4096):
            pass
    except ConnectionResetError:
        pass
    return time.monotonic() - start


def read_answer(sock):
    """Reads one answer with a Content-Length; returns its status code."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        assert chunk, "closed before answering"
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(next(line.split(b":")[1] for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:")))
    while len(body) < length:
        body += sock.recv(4096)
    return int(head.split(b" ")[1])


def test_silent_and_trickling_connections_do_not_hold_up_others(make_server, db):
    server = make_server(HTTP_IDLE_TIMEOUT=str(60), HTTP_READ_TIMEOUT=str(60))
    silent = [connect(server) for _ in range(300)]
    trickling = [connect(server) for _ in range(100)]
    stop = threading.Event()

    def trickle():
        # One more header byte on every connection in turn, never finishing a request.
        sent = 0
        while not stop.is_set() and sent < len(REQUEST) - 2:
            for s in trickling:
                s.send(REQUEST[sent:sent + 1])
            sent += 1
            time.sleep(0.1)

    feeder = threading.Thread(target=trickle)
    feeder.start()
    latencies = []
    try:
        with requests.Session() as client:
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                for path, key in [("/health", None), ("/api/v1/dashboard/summary", True)]:
                    start = time.monotonic()
                    r = client.get(server.url + path, timeout=5,
                                   headers={"x-api-key": "test-api-key"} if key else {})
                    latencies.append(time.monotonic() - start)
                    assert r.status_code == 200
    finally:
        stop.set()
        feeder.join()
    # The held connections are still open and still served once they finish a request.
    silent[0].sendall(REQUEST)
    assert read_answer(silent[0]) == 200
    for s in silent + trickling:
        s.close()
    latencies.sort()
    assert latencies[-1] < 1.0
    figures.report("slow clients", silent_connections=300, trickling_connections=100,
                   requests_served=len(latencies),
                   median_ms=round(1000 * latencies[len(latencies) // 2], 1),
                   max_ms=round(1000 * latencies[-1], 1))


def test_idle_and_unfinished_connections_are_closed_in_time(make_server, db):
    server = make_server(HTTP_IDLE_TIMEOUT=str(IDLE), HTTP_READ_TIMEOUT=str(READ))
    measured = {}

    # A keep-alive connection that has been answered and then sends nothing.
    kept = connect(server)
    kept.sendall(REQUEST)
    assert read_answer(kept) == 200
    measured["idle after an answer"] = seconds_until_closed(kept)

    # A connection that never sends a byte.
    measured["silent from the start"] = seconds_until_closed(connect(server))

    # A request header trickling in below any sensible rate: the read deadline counts from
    # its first byte, not from the last one.
    slow = connect(server)
    start = time.monotonic()
    closed_after = None
    for byte in REQUEST:
        try:
            slow.send(bytes([byte]))
        except (BrokenPipeError, ConnectionResetError):
            closed_after = time.monotonic() - start
            break
        time.sleep(0.25)
    if closed_after is None:
        closed_after = time.monotonic() - start + seconds_until_closed(slow)
    measured["header trickling"] = closed_after

    for s in (kept, slow):
        s.close()
    assert IDLE - 0.2 <= measured["idle after an answer"] <= IDLE + 1.5
    assert IDLE - 0.2 <= measured["silent from the start"] <= IDLE + 1.5
    assert READ - 0.2 <= measured["header trickling"] <= READ + 1.5
    figures.report("connection timeouts", idle_timeout=IDLE, read_timeout=READ,
                   **{k.replace(" ", "_") + "_s": round(v, 2) for k, v in measured.items()})


def test_default_idle_time_keeps_connections_between_requests(server, db):
    sock = connect(server)
    sock.sendall(REQUEST)
    assert read_answer(sock) == 200
    time.sleep(IDLE + 1)
    sock.sendall(REQUEST)
    assert read_answer(sock) == 200
    sock.close()
