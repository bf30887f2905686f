#!/usr/bin/python3
"""What a flood of blocking requests meets at each size of the worker queue.

The server runs against MariaDB, where the list of users is blocking work (the client
library blocks, so it queues for one of the 50 workers). For each WORKER_QUEUE_LIMIT given,
a fresh server is flooded by many keep-alive connections asking for random pages of 10,000
users, each waiting the second that Retry-After asks for after a 503; the served answers'
latency shows how long the queue made them wait, the refused ones' how soon a 503 came.

    bench/overload.py --db-name tallirow_overload --limits "50 200 1000" \
        --connections 400 --duration 10

Uses the MariaDB of TEST_DB_HOST/PORT/USER/PASSWORD (default 127.0.0.1:3306, tallirow) and
resets the database it names. TALLIROW_BIN picks the binary (default build/ci/tallirow).
"""

import argparse
import asyncio
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "api"))


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--db-name", default="tallirow_overload")
    p.add_argument("--limits", default="50 200 1000", help="WORKER_QUEUE_LIMIT values")
    p.add_argument("--connections", type=int, default=400)
    p.add_argument("--duration", type=float, default=10)
    p.add_argument("--users", type=int, default=10000)
    return p.parse_args()


def prepare(args):
    os.environ.update(TEST_DB_KIND="mysql", TEST_DB_NAME=args.db_name)
    os.environ.setdefault("TEST_DB_PORT", "3306")
    import dbutil
    import server_process
    subprocess.run([str(ROOT / "scripts" / "db.sh"), "reset", "mariadb", args.db_name],
                   check=True, stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as d:
        server_process.write_env(d, server_process.base_env())
        migrated = server_process.run_command(d, "migrate")
        assert migrated.returncode == 0, migrated.stderr
    data = (ROOT / "bench" / "data" / "mariadb.sql").read_text()
    data = data.replace("@POOL@", "100").replace("@USERS@", str(args.users))
    data = data.replace("@ALAT@", "100")
    subprocess.run(["mariadb", "-h", dbutil.HOST, "-P", str(dbutil.PORT), "-u", dbutil.USER,
                    f"-p{dbutil.PASSWORD}", args.db_name], input=data, text=True, check=True,
                   stdout=subprocess.DEVNULL)
    return server_process


async def exchange(reader, writer, request):
    """Sends one request and reads its answer: its status, and whether the server closes the
    connection after it."""
    writer.write(request)
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    await reader.readexactly(length)
    return int(head.split(b" ", 2)[1]), b"connection: close" in head.lower()


async def client(port, deadline, pages, results):
    request_for = [(f"GET /api/v1/users/?page={p}&limit=10 HTTP/1.1\r\nHost: x\r\n"
                    f"x-api-key: {API_KEY}\r\n\r\n").encode() for p in pages]
    reader = writer = None
    while time.monotonic() < deadline:
        if writer is None:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        started = time.monotonic()
        try:
            status, closed = await exchange(reader, writer, random.choice(request_for))
            if closed:
                writer.close()
                writer = None
        except (ConnectionError, asyncio.IncompleteReadError):
            status = 0
            writer = None
        results.append((status, time.monotonic() - started))
        if status == 503:
            await asyncio.sleep(1)  # as Retry-After asks


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))] if values else float("nan")


def summary(results, seconds):
    line = []
    for status in sorted({s for s, _ in results}):
        times = [t * 1000 for s, t in results if s == status]
        line.append(f"{status or 'no answer'}: {len(times)} ({len(times) / seconds:.0f}/s), "
                    f"p50 {percentile(times, 50):.1f} ms, p99 {percentile(times, 99):.1f} ms, "
                    f"max {max(times):.1f} ms")
    return "; ".join(line)


async def flood(port, args):
    results = []
    deadline = time.monotonic() + args.duration
    last_page = args.users // 10
    pages = [random.randint(1, last_page) for _ in range(64)]
    await asyncio.gather(*(client(port, deadline, pages, results)
                           for _ in range(args.connections)))
    return results


def main():
    args = parse_args()
    server_process = prepare(args)
    global API_KEY
    API_KEY = server_process.API_KEY
    print(f"MariaDB, {args.users} users, {args.connections} connections, {args.duration:g} s "
          f"per limit, binary {server_process.binary_path()}")
    for limit in args.limits.split():
        with tempfile.TemporaryDirectory() as d:
            server = server_process.Server(d, server_process.base_env(WORKER_QUEUE_LIMIT=limit))
            try:
                asyncio.run(flood(server.port, argparse.Namespace(**{**vars(args),
                                                                     "duration": 2})))
                results = asyncio.run(flood(server.port, args))
            finally:
                server.stop()
        print(f"WORKER_QUEUE_LIMIT={limit}: {summary(results, args.duration)}")


if __name__ == "__main__":
    main()
