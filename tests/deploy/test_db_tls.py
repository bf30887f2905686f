"""TLS to the database: PostgreSQL and MariaDB of the test's own with certificates made by the
test, the server connecting with MAIN_DB_SSLMODE and MAIN_DB_SSLROOTCERT.

A gate that records what the server sends stands between them: with TLS required, nothing
of the login (user name, database, password) may cross in clear, also not to a server that
offers no TLS, which must be refused before the login.
"""

import subprocess
import time

import pytest
import requests

from certs import CertificateAuthority
from databases import PrivateMariadb, PrivatePostgres
from gate import Gate
from server_process import Server, base_env, binary_path, write_env

USER, PASSWORD, NAME = "tallirow_tls_user", "tls-pw-5e1d7a", "tallirow_tls_db"
# What the server's first line on standard error says when start-up ends.
FATAL = "Error connecting to the database: "


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    """A CA and the certificates it issued (name: (cert, key)), one from a rogue CA."""
    ca = CertificateAuthority(tmp_path_factory.mktemp("ca"))
    rogue = CertificateAuthority(tmp_path_factory.mktemp("rogue"), name="rogue CA")
    return {"ca": ca.cert,
            "localhost": ca.issue("localhost", dns=["localhost"], ips=["127.0.0.1"]),
            "other host": ca.issue("other", dns=["db.other.test"]),
            "rogue CA": rogue.issue("rogue", dns=["localhost"], ips=["127.0.0.1"])}


def tls_conf(kind):
    if kind == "postgres":
        return ["ssl = on", "ssl_cert_file = '{dir}/server.crt'",
                "ssl_key_file = '{dir}/server.key'"]
    return ["ssl-cert = {dir}/server.crt", "ssl-key = {dir}/server.key",
            "performance_schema = ON"]


def start_instance(kind, conf=(), files=None):
    if kind == "postgres":
        return PrivatePostgres(conf, files=files,
                               hba=["hostssl all all 127.0.0.1/32 scram-sha-256"
                                    if conf else "host all all 127.0.0.1/32 scram-sha-256"])
    return PrivateMariadb(conf, files=files)


@pytest.fixture(scope="module", params=["postgres", "mysql"])
def tls_database(request, certs):
    """A database with TLS on, serving the localhost certificate; `use(name)` swaps it."""
    cert, key = certs["localhost"]
    with start_instance(request.param, tls_conf(request.param),
                        {"server.crt": cert, "server.key": key}) as instance:
        instance.add_user(USER, PASSWORD, NAME)

        def use(name):
            cert, key = certs[name]
            instance.install("server.crt", cert)
            instance.install("server.key", key)
            if instance.kind == "postgres":
                instance.reload()
                time.sleep(1)  # the reload reaches the postmaster asynchronously
            else:
                instance.query("FLUSH SSL")

        instance.use = use
        yield instance


@pytest.fixture(scope="module", params=["postgres", "mysql"])
def plain_database(request):
    with start_instance(request.param) as instance:
        instance.add_user(USER, PASSWORD, NAME)
        yield instance


def env_for(database, gate, mode, root_cert):
    return base_env(**database.settings(port=gate.port, host="localhost"),
                    MAIN_DB_SSLMODE=mode, MAIN_DB_SSLROOTCERT=str(root_cert))


def start_up_fails(directory, env):
    """Runs the server, which must end at start-up: (exit status, stdout, stderr)."""
    write_env(directory, env)
    done = subprocess.run([binary_path()], cwd=directory, capture_output=True, text=True,
                          timeout=15)
    return done.returncode, done.stdout, done.stderr


def encrypted_sessions(database):
    """For each of the app user's sessions as the database sees them: whether it is
    encrypted."""
    if database.kind == "postgres":
        rows = database.query("SELECT s.ssl FROM pg_stat_ssl s JOIN pg_stat_activity a "
                              "USING (pid) WHERE a.usename = %s", (USER,))
        return [ssl for (ssl,) in rows]
    rows = database.query("SELECT s.VARIABLE_VALUE FROM performance_schema.status_by_thread s "
                          "JOIN performance_schema.threads t USING (THREAD_ID) "
                          "WHERE t.PROCESSLIST_USER = %s AND s.VARIABLE_NAME = 'Ssl_cipher'",
                          (USER,))
    return [cipher != "" for (cipher,) in rows]


def login_in_clear(sent):
    return [secret for secret in (USER, NAME, PASSWORD) if secret.encode() in sent]


def test_verify_full_connects_encrypted(tls_database, certs, tmp_path):
    with Gate(tls_database.port, record=True) as gate:
        server = Server(tmp_path, env_for(tls_database, gate, "verify-full", certs["ca"]))
        try:
            for _ in range(3):
                assert requests.get(server.url + "/ready", timeout=10).status_code == 200
            sessions = encrypted_sessions(tls_database)
            stdout, _ = server.logs()
        finally:
            server.stop()
        sent = gate.client_bytes()
    assert sessions and all(sessions), sessions
    assert login_in_clear(sent) == []
    assert "db_tls=verify-full " in stdout


# (mode, the certificate the database serves, what the refusal says on each database)
REFUSED = [
    ("verify-full", "other host",
     {"postgres": 'server certificate for "db.other.test" does not match host name "localhost"',
      "mysql": "TLS/SSL error: Validation of SSL server certificate failed"}),
    ("verify-ca", "rogue CA",
     {"postgres": "SSL error: certificate verify failed",
      "mysql": "TLS/SSL error: unable to get local issuer certificate"}),
    ("verify-full", "rogue CA",
     {"postgres": "SSL error: certificate verify failed",
      "mysql": "TLS/SSL error: unable to get local issuer certificate"}),
]


@pytest.mark.parametrize("mode,cert,says", REFUSED, ids=[f"{m}-{c}" for m, c, _ in REFUSED])
def test_a_certificate_that_does_not_verify_ends_start_up(tls_database, certs, tmp_path, mode,
                                                          cert, says):
    tls_database.use(cert)
    try:
        with Gate(tls_database.port) as gate:
            status, stdout, stderr = start_up_fails(tmp_path, env_for(tls_database, gate, mode,
                                                                      certs["ca"]))
    finally:
        tls_database.use("localhost")
    assert status != 0
    [line] = stderr.splitlines()
    assert FATAL in line and says[tls_database.kind] in line, line
    assert f"db_tls={mode} " in stdout


def test_verify_ca_accepts_a_certificate_for_another_host(tls_database, certs, tmp_path):
    tls_database.use("other host")
    try:
        with Gate(tls_database.port) as gate:
            server = Server(tmp_path, env_for(tls_database, gate, "verify-ca", certs["ca"]))
            try:
                assert requests.get(server.url + "/ready", timeout=10).status_code == 200
            finally:
                server.stop()
    finally:
        tls_database.use("localhost")


@pytest.mark.parametrize("mode", ["require", "verify-ca", "verify-full"])
def test_a_server_without_tls_is_refused_before_the_login(plain_database, certs, tmp_path,
                                                           mode):
    with Gate(plain_database.port, record=True) as gate:
        status, _, stderr = start_up_fails(tmp_path, env_for(plain_database, gate, mode,
                                                             certs["ca"]))
        sent = gate.client_bytes()
    says = {"postgres": "server does not support SSL, but SSL was required",
            "mysql": "TLS is required, but the server does not support it"}
    assert status != 0
    [line] = stderr.splitlines()
    assert FATAL in line and says[plain_database.kind] in line, line
    assert login_in_clear(sent) == []


def test_without_tls_the_login_crosses_in_clear(plain_database, certs, tmp_path):
    """What the recording above would catch: the same start-up with TLS off."""
    with Gate(plain_database.port, record=True) as gate:
        server = Server(tmp_path, env_for(plain_database, gate, "disable", certs["ca"]))
        server.stop()
        sent = gate.client_bytes()
    assert USER in login_in_clear(sent)
