"""The real binary as a process: its .env, its working directory, its logs.

Shared by the API tests and by the deployment tests, which start it behind their own
components.
"""

import os
import pathlib
import socket
import subprocess
import time

import requests

import dbutil

ROOT = pathlib.Path(__file__).resolve().parents[2]
API_KEY = "test-api-key"
JWT_SECRET = "test-jwt-secret"


def binary_path():
    return os.environ.get("TALLIROW_BIN", str(ROOT / "build" / "ci" / "tallirow"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def base_env(**overrides):
    """The .env of a test server: the test database over TCP and fixed keys."""
    env = {
        "SERVER_MODE": "release",
        "MAIN_DB_DRIVER": dbutil.DRIVER,
        "MAIN_DB_USER": dbutil.USER,
        "MAIN_DB_PASSWORD": dbutil.PASSWORD,
        "MAIN_DB_HOST": dbutil.HOST,
        "MAIN_DB_PORT": str(dbutil.PORT),
        "MAIN_DB_NAME": dbutil.NAME,
        "MAIN_DB_IS_PORT": "true",
        "MAIN_DB_TRANSACTION_POOLER": dbutil.TRANSACTION_POOLER,
        "MAIN_PORT": str(free_port()),
        "TIMEZONE": "Asia/Jakarta",
        "API_KEY_POINT": API_KEY,
        "JWT_SECRET": JWT_SECRET,
        "JWT_TIME_TO_LIVE": "3600",
        "MAIN_CLIENT_ORIGIN": "http://client.test",
        "MAIN_PATH_PUBLIC": "public",
    }
    env.update({k: v for k, v in overrides.items() if v is not None})
    for k in [k for k, v in overrides.items() if v is None]:
        env.pop(k, None)
    return env


def write_env(directory, env):
    text = "".join(f"{k}={v}\n" for k, v in env.items())
    (pathlib.Path(directory) / ".env").write_text(text)


def run_command(directory, *args, timeout=60):
    """Runs the binary with arguments (migrate, seed, ...) in `directory`."""
    return subprocess.run([binary_path(), *args], cwd=directory, capture_output=True,
                          text=True, timeout=timeout)


class Server:
    """One running server process in its own working directory."""

    def __init__(self, directory, env):
        self.dir = pathlib.Path(directory)
        self.env = env
        self.port = int(env.get("MAIN_PORT") or 2222)
        self.url = f"http://127.0.0.1:{self.port}"
        write_env(self.dir, env)
        self.stdout = open(self.dir / "stdout.log", "w+")
        self.stderr = open(self.dir / "stderr.log", "w+")
        self.proc = subprocess.Popen([binary_path()], cwd=self.dir, stdout=self.stdout,
                                     stderr=self.stderr)
        self._wait_ready()

    def _wait_ready(self, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"server exited with {self.proc.returncode}: {self.logs()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"server did not start: {self.logs()}")

    def logs(self):
        time.sleep(0.05)  # the server writes its standard output in batches every few ms
        self.stdout.flush()
        self.stderr.flush()
        return ((self.dir / "stdout.log").read_text(errors="replace"),
                (self.dir / "stderr.log").read_text(errors="replace"))

    def get(self, path, key=API_KEY, **kw):
        return requests.get(self.url + path, headers=_headers(key, kw), **kw)

    def post(self, path, key=API_KEY, **kw):
        return requests.post(self.url + path, headers=_headers(key, kw), **kw)

    def put(self, path, key=API_KEY, **kw):
        return requests.put(self.url + path, headers=_headers(key, kw), **kw)

    def delete(self, path, key=API_KEY, **kw):
        return requests.delete(self.url + path, headers=_headers(key, kw), **kw)

    def stop(self, timeout=15):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stdout.close()
        self.stderr.close()
        return self.proc.returncode


def _headers(key, kw):
    headers = dict(kw.pop("headers", None) or {})
    if key is not None:
        headers.setdefault("x-api-key", key)
    return headers
