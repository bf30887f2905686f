#!/usr/bin/python3
"""Soak run: a mixed load over every route for a while, then the checks that must hold.

    bench/soak.py --db postgres --duration 300
    bench/soak.py --db mysql --duration 30 --warmup 10      # the short CI run

It recreates the database named by --db-name (scripts/db.sh reset, so run it as root),
migrates it, seeds artists, pool accounts, a login user and equipment, starts the server
binary (TALLIROW_BIN or --binary) and drives it with --threads clients. Afterwards it
checks: no 5xx answer and no request left unanswered; every artist's va_nowvote equals
its mentions in the stored votes; one log_vote row and te_flag 111 per stored vote; at
most one stored vote per non-empty address; the resident memory at the end within 10% of
the resident memory after the warm-up; exit status 0 after SIGTERM. It prints a summary
(and writes it as JSON with --json) and exits 1 when a check fails.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--db", choices=["postgres", "mysql"], default="postgres")
    p.add_argument("--db-name", default="tallirow_soak")
    p.add_argument("--duration", type=float, default=300, help="seconds of load")
    p.add_argument("--warmup", type=float, default=None,
                   help="seconds before the reference RSS sample (default: a fifth)")
    p.add_argument("--threads", type=int, default=6)
    p.add_argument("--binary", default=os.environ.get("TALLIROW_BIN",
                                                      str(ROOT / "build" / "ci" / "tallirow")))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--json", help="also write the summary to this file")
    return p.parse_args()


ARGS = parse_args()
# The test helpers read the database and binary from the environment when imported.
os.environ.update(TEST_DB_KIND=ARGS.db, TEST_DB_NAME=ARGS.db_name,
                  TALLIROW_BIN=str(pathlib.Path(ARGS.binary).resolve()),
                  TEST_DB_PORT="5432" if ARGS.db == "postgres" else "3306")
sys.path.insert(0, str(ROOT / "tests" / "api"))

import bcrypt  # noqa: E402

import conftest  # noqa: E402
import dbutil  # noqa: E402
import invariants  # noqa: E402
import load  # noqa: E402


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def prepare_database(pool):
    kind = "postgres" if ARGS.db == "postgres" else "mariadb"
    subprocess.run([str(ROOT / "scripts" / "db.sh"), "reset", kind, ARGS.db_name], check=True,
                   stdout=subprocess.DEVNULL)
    with dbutil.tmpdir() as d:
        conftest.write_env(d, conftest.base_env())
        result = conftest.run_command(d, "migrate")
        if result.returncode != 0:
            sys.exit(f"migrate failed: {result.stderr}")
    dbutil.create_level_table()
    conn = dbutil.connect()
    try:
        load.add_artists(conn, dbutil)
        load.add_pool(conn, dbutil, pool)
        hashed = bcrypt.hashpw(load.LOGIN_PASSWORD.encode(), bcrypt.gensalt(10)).decode()
        load.add_login_user(conn, dbutil, hashed)
        for i in range(1, 21):
            dbutil.execute(conn, "INSERT INTO m_alat (comp_id, outlet_id, nama, ket, harga, stok, "
                                 "created_by, created_at, updated_at) "
                                 "VALUES (5, 1, %s, '', %s, 3, 1, NULL, NULL)",
                           (f"bor seed {i}", i * 1000))
    finally:
        conn.close()


def public_files(directory):
    template = pathlib.Path(directory) / "public" / "template"
    template.mkdir(parents=True)
    (template / "app.js").write_text("console.log('soak');\n")
    (template.parent / "favicon.ico").write_bytes(b"\x00\x00\x01\x00")


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))] if ordered else 0


def main():
    warmup = ARGS.warmup if ARGS.warmup is not None else ARGS.duration / 5
    pool = [f"soak{i}@load.test" for i in range(int(max(5000, ARGS.duration * 200)))]
    prepare_database(pool)
    failures = []

    with tempfile.TemporaryDirectory(prefix="tallirow-soak-") as d:
        public_files(d)
        server = conftest.Server(d, conftest.base_env())
        work = load.Workload(server.url, conftest.API_KEY, conftest.JWT_SECRET, pool,
                             seed=ARGS.seed)
        stop = threading.Event()
        started = time.monotonic()
        clients = work.run(ARGS.threads, stop, seed=ARGS.seed)
        samples = []  # (seconds since start, RSS KiB)
        while (elapsed := time.monotonic() - started) < ARGS.duration:
            samples.append((round(elapsed, 1), rss_kib(server.proc.pid)))
            time.sleep(1)
        stop.set()
        for c in clients:
            c.join()
        ran = time.monotonic() - started
        samples.append((round(ran, 1), rss_kib(server.proc.pid)))
        stop_started = time.monotonic()
        exit_status = server.stop(timeout=30)
        stop_seconds = time.monotonic() - stop_started
        stderr = (pathlib.Path(d) / "stderr.log").read_text(errors="replace")

    tally = work.tally
    total = tally.total()
    five_xx = tally.five_xx()
    unanswered = dict(tally.errors)
    if five_xx:
        failures.append(f"5xx answers: {five_xx}")
    if unanswered:
        failures.append(f"requests without an answer: {unanswered}")
    if exit_status != 0:
        failures.append(f"exit status {exit_status} after SIGTERM: {stderr[-2000:]}")

    conn = dbutil.connect()
    try:
        broken = invariants.violations(conn)
        tables = invariants.summary(conn)
    finally:
        conn.close()
    failures += broken[:20]

    after_warmup = next((kib for t, kib in samples if t >= warmup), samples[-1][1])
    at_end = samples[-1][1]
    growth = (at_end - after_warmup) / after_warmup if after_warmup else 0
    if growth > 0.10:
        failures.append(f"RSS grew {growth:.1%} after the warm-up ({after_warmup} -> {at_end} KiB)")

    latencies = tally.latencies
    summary = {
        "database": ARGS.db,
        "duration_s": round(ran, 1),
        "threads": ARGS.threads,
        "requests": total,
        "requests_per_s": round(total / ran, 1),
        "latency_ms": {"median": round(1000 * statistics.median(latencies), 1),
                       "p99": round(1000 * percentile(latencies, 0.99), 1),
                       "max": round(1000 * max(latencies), 1)},
        "routes": {route: dict(sorted(counts.items()))
                   for route, counts in sorted(tally.statuses.items())},
        "five_xx": five_xx,
        "unanswered": unanswered,
        "tables": tables,
        "invariant_violations": len(broken),
        "rss_kib": {"after_warmup": after_warmup, "end": at_end,
                    "max": max(k for _, k in samples), "growth_pct": round(100 * growth, 1),
                    "warmup_s": warmup},
        "exit_status": exit_status,
        "shutdown_s": round(stop_seconds, 2),
        "result": "FAIL" if failures else "PASS",
        "failures": failures,
    }
    text = json.dumps(summary, indent=2)
    print(text)
    if ARGS.json:
        pathlib.Path(ARGS.json).write_text(text + "\n")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
