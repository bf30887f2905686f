"""nginx with the shipped deploy/nginx-tallirow.conf, its instances and listen address
replaced by a test's own, so that the test exercises the upstream and proxy rules that are
shipped."""

import pathlib
import re
import shutil
import tempfile

from procs import Proc, free_port
from server_process import ROOT

SHIPPED = ROOT / "deploy" / "nginx-tallirow.conf"


def render(text, instance_ports, listen_port, directory):
    """The shipped file for this test: its `server 127.0.0.1:PORT` lines in order get
    `instance_ports`, `listen 80` the test's port and the access log a file of the test's."""
    upstreams = re.findall(r"server 127\.0\.0\.1:\d+", text)
    assert len(upstreams) == len(instance_ports), upstreams
    ports = iter(instance_ports)
    text = re.sub(r"server 127\.0\.0\.1:\d+", lambda _: f"server 127.0.0.1:{next(ports)}", text)
    text, listens = re.subn(r"listen 80;", f"listen 127.0.0.1:{listen_port};", text)
    text, logs = re.subn(r"access_log \S+ tallirow;", f"access_log {directory}/access.log tallirow;",
                         text)
    assert (listens, logs) == (1, 1)
    return text


class Nginx:
    def __init__(self, instance_ports):
        self.port = free_port()
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="tallirow-nginx-"))
        (self.dir / "tallirow.conf").write_text(
            render(SHIPPED.read_text(), instance_ports, self.port, self.dir))
        (self.dir / "nginx.conf").write_text(f"""daemon off;
worker_processes 2;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 1024; }}
http {{
    include {self.dir}/tallirow.conf;
}}
""")
        self.proc = Proc("nginx", ["nginx", "-p", str(self.dir), "-c", str(self.dir / "nginx.conf")],
                         self.dir, port=self.port)
        self.url = f"http://127.0.0.1:{self.port}"

    def access_log(self):
        """The access log's lines, written as the shipped log format says."""
        return (self.dir / "access.log").read_text(errors="replace").splitlines()

    def stop(self):
        self.proc.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
