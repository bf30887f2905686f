"""The metrics listener scraped by Debian's Prometheus: known traffic must come back from
Prometheus's own query API with the counts that were sent, the scraped text must pass
promtool's check, and the shipped alerting rules must pass promtool's check and tests."""

import pathlib
import subprocess
import time

import requests

import load
import dbutil
import procs
from server_process import ROOT, Server, base_env, free_port, run_command, write_env
from shared_db import own_database

RULES = ROOT / "deploy" / "prometheus"
INDEX_CALLS = 7
VOTES = 5
DUPLICATES = 2  # of VOTES: second votes for addresses that already voted
ADDRESSES = [f"scraped{i}@pool.test" for i in range(VOTES - DUPLICATES)]


def prometheus(directory, target):
    """Prometheus scraping `target` every second, with its own data directory and port."""
    port = free_port()
    directory.mkdir()
    config = directory / "prometheus.yml"
    config.write_text(
        "global:\n"
        "  scrape_interval: 1s\n"
        "  evaluation_interval: 1s\n"
        "scrape_configs:\n"
        "  - job_name: tallirow\n"
        f"    static_configs: [{{targets: ['{target}']}}]\n")
    proc = procs.Proc("prometheus", ["prometheus", f"--config.file={config}",
                                     f"--storage.tsdb.path={directory / 'data'}",
                                     f"--web.listen-address=127.0.0.1:{port}"],
                      directory, port=port, timeout=60)
    return proc, f"http://127.0.0.1:{port}"


def query(url, expr):
    """The single value of an instant query; None while Prometheus has no such series."""
    r = requests.get(url + "/api/v1/query", params={"query": expr}, timeout=10)
    r.raise_for_status()
    result = r.json()["data"]["result"]
    return float(result[0]["value"][1]) if result else None


def drive(server):
    for _ in range(INDEX_CALLS):
        assert server.get("/api/v1/", key=None).status_code == 200
    voted = ADDRESSES + ADDRESSES[:DUPLICATES]
    for address in voted:
        server.post("/api/v1/vote/submit_vote", data={"email": address, "dj1": "Artist"})
    assert server.get("/api/v1/vote/accountsc", key="wrong-key",
                      params={"email": ADDRESSES[0]}).status_code == 403
    assert server.post("/api/v1/auth/login",
                       json={"username": "nobody", "password": "x"}).status_code == 400


def test_prometheus_reads_back_the_counts_of_known_traffic(tmp_path):
    with own_database("metrics") as name:
        write_env(tmp_path, base_env(MAIN_DB_NAME=name))
        assert run_command(tmp_path, "migrate").returncode == 0
        dbutil.create_level_table(name)  # the login's user lookup joins it
        conn = dbutil.connect(name)
        try:
            load.add_pool(conn, dbutil, ADDRESSES)
        finally:
            conn.close()
        metrics_port = free_port()
        (tmp_path / "server").mkdir()
        server = Server(tmp_path / "server",
                        base_env(MAIN_DB_NAME=name, METRICS_LISTEN=f"127.0.0.1:{metrics_port}"))
        prom = None
        try:
            prom, url = prometheus(tmp_path / "prometheus", f"127.0.0.1:{metrics_port}")
            drive(server)
            scraped = requests.get(f"http://127.0.0.1:{metrics_port}/metrics", timeout=10)
            on_api_port = server.get("/metrics", key=None).status_code
            expected = {
                'up{job="tallirow"}': 1,
                'tallirow_http_requests_total{route="/api/v1/",method="GET",code="200"}':
                    INDEX_CALLS,
                'tallirow_votes_total{result="stored"}': VOTES - DUPLICATES,
                'tallirow_votes_total{result="duplicate"}': DUPLICATES,
                'sum(tallirow_votes_total)': VOTES,
                'tallirow_http_requests_total{route="/api/v1/vote/accountsc",code="403"}': 1,
                'tallirow_logins_total{result="unknown_user"}': 1,
                'tallirow_http_request_duration_seconds_count{route="/api/v1/vote/submit_vote"}':
                    VOTES,
            }
            seen = wait_for(url, expected)
        finally:
            if prom is not None:
                prom.stop()
            server.stop()
    assert seen == expected
    assert scraped.headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
    assert on_api_port == 404
    checked = subprocess.run(["promtool", "check", "metrics"], input=scraped.text,
                             capture_output=True, text=True, timeout=60)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def wait_for(url, expected, timeout=30.0):
    """The queried values once they all equal `expected`, or as they stand at the end."""
    deadline = time.monotonic() + timeout
    while True:
        seen = {expr: query(url, expr) for expr in expected}
        if seen == expected or time.monotonic() > deadline:
            return seen
        time.sleep(0.5)


def test_the_shipped_alerting_rules_pass_promtools_checks_and_tests():
    for argv in (["promtool", "check", "rules", "tallirow.rules.yml"],
                 ["promtool", "test", "rules", "tallirow.rules.test.yml"]):
        done = subprocess.run(argv, cwd=RULES, capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stdout + done.stderr
