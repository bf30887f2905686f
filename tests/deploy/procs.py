"""Components that a deployment test starts and stops: any daemon run in the foreground with
its own working directory and log files."""

import os
import pathlib
import signal
import socket
import subprocess
import time

from server_process import free_port  # noqa: F401  (re-exported for the tests)


def wait_port(port, host="127.0.0.1", timeout=30.0, proc=None, what="component"):
    """Waits until `host:port` accepts a TCP connection; fails early when `proc` exits."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"{what} exited with {proc.returncode} before listening")
        try:
            with socket.create_connection((host, port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on {host}:{port} within {timeout} s")


class Proc:
    """One daemon in the foreground, its output in `directory`/<name>.log."""

    def __init__(self, name, argv, directory, env=None, port=None, timeout=30.0, user=None):
        self.name = name
        self.dir = pathlib.Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.log_path = self.dir / f"{name}.log"
        self.log = open(self.log_path, "ab")
        full_env = dict(os.environ)
        full_env.update(env or {})
        prefix = ["runuser", "-u", user, "--"] if user else []
        self.proc = subprocess.Popen(prefix + list(argv), cwd=self.dir, stdout=self.log,
                                     stderr=subprocess.STDOUT, env=full_env,
                                     start_new_session=True)
        if port is not None:
            try:
                wait_port(port, timeout=timeout, proc=self.proc, what=name)
            except RuntimeError as e:
                self.stop()
                raise RuntimeError(f"{e}\n{self.output()}") from None

    def output(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        """SIGKILL, as a crash would."""
        if self.alive():
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def stop(self, timeout=15.0, sig=signal.SIGTERM):
        """Ends the daemon with `sig` (its own way of a prompt shutdown), SIGKILL after
        `timeout`."""
        if self.alive():
            os.killpg(self.proc.pid, sig)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.kill()
        self.log.close()
        return self.proc.returncode

