"""The Debian package as an operator meets it: lintian accepts it, it installs with apt-get,
the server runs from the installed files as the service user, an upgrade keeps the
operator's settings, removal keeps them, and purge leaves nothing of the package behind
but the files the service wrote.

Installs on this machine and needs root; runs under the test command's `package` stage.
"""

import grp
import os
import pathlib
import pwd
import shutil
import signal
import subprocess

import pytest
import requests

import server_process
from procs import free_port, wait_port
from shared_db import own_database

ROOT = pathlib.Path(__file__).resolve().parents[2]
BASE = pathlib.Path("/srv/tallirow")
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def run(*argv, **kw):
    """Runs a command; its output is in the failure message when it fails."""
    done = subprocess.run(argv, capture_output=True, text=True, **kw)
    assert done.returncode == 0, f"{' '.join(argv)} exited {done.returncode}:\n" \
        f"{done.stdout}\n{done.stderr}"
    return done.stdout


def installed():
    q = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "tallirow"],
                       capture_output=True, text=True)
    return q.returncode == 0 and q.stdout not in ("", "not-installed")


def apt(*args):
    return run("apt-get", "-y", "-q", *args, env=APT_ENV)


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """The directory with the .deb and the .changes."""
    given = os.environ.get("TALLIROW_PACKAGE_DIR")
    out = pathlib.Path(given) if given else tmp_path_factory.mktemp("package")
    if not given:
        run(str(ROOT / "scripts" / "package.sh"), str(out))
    debs = sorted(out.glob("tallirow_*.deb"))
    changes = sorted(out.glob("tallirow_*.changes"))
    assert len(debs) == 1 and len(changes) == 1, f"{out} holds {sorted(os.listdir(out))}"
    return debs[0], changes[0]


def test_lintian_finds_no_error_and_no_warning(built):
    deb, changes = built
    # --fail-on sets the exit status; the tags in the output say which.
    run("lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", str(changes),
        str(deb))


def instance(port, env):
    """An instance directory as docs/deploy.md lays it out."""
    d = BASE / str(port)
    run("install", "-d", "-o", "tallirow", "-g", "tallirow", "-m", "0750", str(d))
    server_process.write_env(d, env)
    run("chown", "root:tallirow", str(d / ".env"))
    run("chmod", "0640", str(d / ".env"))
    (d / "public").symlink_to("../public")
    return d


def as_service_user(d, *args, log):
    """The installed binary as the unit runs it: the service user, the instance directory.
    Started directly, so that a signal reaches the server itself."""
    return subprocess.Popen(["/usr/bin/tallirow", *args], cwd=d, user="tallirow",
                            group="tallirow", extra_groups=[], stdout=log,
                            stderr=subprocess.STDOUT)


def owner_mode(path):
    st = path.stat()
    return (pwd.getpwuid(st.st_uid).pw_name, grp.getgrgid(st.st_gid).gr_name,
            oct(st.st_mode & 0o7777))


def test_install_serve_upgrade_remove_purge(built, tmp_path):
    deb, _ = built
    if installed():  # left by an earlier run that failed half-way
        apt("purge", "tallirow")
    assert not BASE.exists(), f"{BASE} exists before the package is installed"

    apt("install", str(deb))
    files = [f for f in run("dpkg", "-L", "tallirow").split() if f != "/."]
    assert "/usr/bin/tallirow" in files and "/lib/systemd/system/tallirow@.service" in files
    assert "/usr/share/man/man8/tallirow.8.gz" in files
    assert "/usr/share/doc/tallirow/examples/nginx-tallirow.conf" in files
    assert pwd.getpwnam("tallirow").pw_shell == "/usr/sbin/nologin"
    assert owner_mode(BASE) == ("root", "tallirow", "0o750")
    assert owner_mode(BASE / "public") == ("tallirow", "tallirow", "0o750")

    # The unit as installed: its binary and man page exist, so every reference resolves.
    verify = subprocess.run(["systemd-analyze", "verify", "/lib/systemd/system/tallirow@.service"],
                            capture_output=True, text=True)
    assert verify.returncode == 0 and not verify.stderr.strip(), verify.stderr
    # An operator's enabled instance and drop-in, which purge removes with the rest.
    run("systemctl", "enable", "tallirow@2222.service")
    dropin = pathlib.Path("/etc/systemd/system/tallirow@.service.d/override.conf")
    dropin.parent.mkdir(exist_ok=True)
    dropin.write_text("[Service]\nTimeoutStopSec=40\n")

    with own_database("package") as db:
        port, metrics = free_port(), free_port()
        d = instance(port, server_process.base_env(MAIN_PORT=str(port), MAIN_DB_NAME=db,
                                                   METRICS_LISTEN=f"127.0.0.1:{metrics}"))
        with open(tmp_path / "server.log", "wb") as log:
            assert as_service_user(d, "migrate", log=log).wait(timeout=120) == 0, \
                (tmp_path / "server.log").read_text()
            server = as_service_user(d, log=log)
            try:
                wait_port(port, proc=server, what="installed tallirow")
                health = requests.get(f"http://127.0.0.1:{port}/health", timeout=5)
                assert health.status_code == 200
                ready = requests.get(f"http://127.0.0.1:{port}/ready", timeout=5)
                assert ready.status_code == 200, ready.text
                # The version the binary reports is the package's.
                version = run("dpkg-query", "-W", "-f=${Version}", "tallirow")
                scrape = requests.get(f"http://127.0.0.1:{metrics}/metrics", timeout=5).text
                assert f'version="{version}"' in scrape

                # An upgrade (here the same version again) keeps the operator's choices.
                os.chmod(BASE / "public", 0o770)
                apt("install", "--reinstall", str(deb))
                assert owner_mode(BASE / "public") == ("tallirow", "tallirow", "0o770")
                assert (d / ".env").read_text().startswith("SERVER_MODE=release\n")
                assert requests.get(f"http://127.0.0.1:{port}/health", timeout=5).ok
            finally:
                server.send_signal(signal.SIGTERM)
                code = server.wait(timeout=30)
        assert code == 0, (tmp_path / "server.log").read_text()

    # Remove: the program goes, the settings and the user stay.
    apt("remove", "tallirow")
    assert not pathlib.Path("/usr/bin/tallirow").exists()
    assert (d / ".env").exists() and pwd.getpwnam("tallirow")

    # Purge: nothing of the package is left but the files the service wrote.
    upload = BASE / "public" / "data_upload" / "avatar.png"
    upload.parent.mkdir()
    upload.write_bytes(b"\x89PNG")
    apt("purge", "tallirow")
    try:
        assert not installed()
        left = [f for f in files if os.path.lexists(f) and not shared_directory(f)]
        assert not left, f"left after purge: {left}"
        assert sorted(BASE.rglob("*")) == [BASE / "public", upload.parent, upload], \
            "purge keeps the uploads and only them"
        assert not list(pathlib.Path("/etc/systemd/system").glob("*.wants/tallirow@*"))
        assert not dropin.parent.exists()
        with pytest.raises(KeyError):
            pwd.getpwnam("tallirow")
        with pytest.raises(KeyError):
            grp.getgrnam("tallirow")
    finally:
        shutil.rmtree(BASE, ignore_errors=True)


def shared_directory(path):
    """A directory that other packages own as well (/usr/bin, /usr/share/man/man8, ...)."""
    return os.path.isdir(path) and subprocess.run(["dpkg-query", "-S", path],
                                                  capture_output=True).returncode == 0
