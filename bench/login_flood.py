#!/usr/bin/python3
"""What a login flood does to the readers of the account pool.

Eight keep-alive clients look pool accounts up (GET /api/v1/vote/accountsc) one request
after another, first alone, then while 64 more keep-alive clients flood the login route:
with the right password (a cost-10 bcrypt check each, retried at once after a 503), then
with wrong passwords under random names (throttled per address once the first 100 failed).
The readers' p50 and p99 in each phase, and their ratio to the unflooded p99, are printed.

    bench/login_flood.py --db-name tallirow_flood --duration 20

Uses the MariaDB of TEST_DB_HOST/PORT/USER/PASSWORD (default 127.0.0.1:3306, tallirow) and
resets the database it names. TALLIROW_BIN picks the binary (default build/ci/tallirow).
"""

import argparse
import asyncio
import json
import multiprocessing
import random
import tempfile
import time

import overload

PHASES = ("unflooded", "right passwords", "wrong passwords")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--db-name", default="tallirow_flood")
    p.add_argument("--duration", type=float, default=20, help="seconds per phase")
    p.add_argument("--readers", type=int, default=8)
    p.add_argument("--flooders", type=int, default=64)
    p.add_argument("--users", type=int, default=1000)
    return p.parse_args()


async def keep_asking(port, deadline, make_request, results):
    conn = None
    while time.monotonic() < deadline:
        if conn is None:
            conn = await asyncio.open_connection("127.0.0.1", port)
        started = time.monotonic()
        try:
            status, closed = await overload.exchange(*conn, make_request())
            if closed:
                conn[1].close()
                conn = None
        except (ConnectionError, asyncio.IncompleteReadError):
            status, conn = 0, None
        results.append((status, time.monotonic() - started))


def lookup(key):
    n = random.randint(1, 100)
    return (f"GET /api/v1/vote/accountsc?email=acct{n}%40bench.test HTTP/1.1\r\nHost: x\r\n"
            f"x-api-key: {key}\r\n\r\n").encode()


def login(users, right):
    def make():
        if right:
            body = {"username": f"bench{random.randint(1, users)}@users.test",
                    "password": "benchpass"}
        else:
            body = {"username": f"guess{random.randint(1, 10**9)}", "password": "wrong"}
        text = json.dumps(body)
        return (f"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json"
                f"\r\nContent-Length: {len(text)}\r\n\r\n{text}").encode()
    return make


def flood(port, seconds, flooders, users, right, queue):
    """In a process of its own, so that the readers' client is not slowed by the flood's."""
    async def run():
        results = []
        deadline = time.monotonic() + seconds
        make = login(users, right)
        await asyncio.gather(*(keep_asking(port, deadline, make, results)
                               for _ in range(flooders)))
        return results
    results = asyncio.run(run())
    counts = {}
    for status, _ in results:
        counts[status] = counts.get(status, 0) + 1
    queue.put(counts)


async def read(port, seconds, readers, key):
    results = []
    deadline = time.monotonic() + seconds
    await asyncio.gather(*(keep_asking(port, deadline, lambda: lookup(key), results)
                           for _ in range(readers)))
    return results


def phase(server, args, key, name):
    queue = multiprocessing.Queue()
    flooder = None
    if name != "unflooded":
        flooder = multiprocessing.Process(
            target=flood, args=(server.port, args.duration + 1, args.flooders, args.users,
                                name == "right passwords", queue))
        flooder.start()
        time.sleep(1)  # the flood is under way before the readers start
    results = asyncio.run(read(server.port, args.duration, args.readers, key))
    logins = {}
    if flooder is not None:
        logins = queue.get()
        flooder.join()
    return results, logins


def main():
    args = parse_args()
    server_process = overload.prepare(args)
    key = server_process.API_KEY
    print(f"MariaDB, {args.readers} readers of GetAccounts, {args.flooders} login flooders, "
          f"{args.duration:g} s per phase, binary {server_process.binary_path()}")
    with tempfile.TemporaryDirectory() as d:
        server = server_process.Server(d, server_process.base_env())
        try:
            asyncio.run(read(server.port, 2, args.readers, key))  # warm the pool and caches
            base_p99 = None
            for name in PHASES:
                results, logins = phase(server, args, key, name)
                ok = [t * 1000 for s, t in results if s == 200]
                p50, p99 = overload.percentile(ok, 50), overload.percentile(ok, 99)
                base_p99 = base_p99 or p99
                others = len(results) - len(ok)
                print(f"{name}: GetAccounts {len(ok)} answered 200 ({len(ok) / args.duration:.0f}/s)"
                      f", {others} other; p50 {p50:.1f} ms, p99 {p99:.1f} ms "
                      f"({p99 / base_p99:.2f}x unflooded p99)"
                      + (f"; logins by status {dict(sorted(logins.items()))}" if logins else ""))
        finally:
            server.stop()


if __name__ == "__main__":
    main()
