"""Avatar uploads into s3rver, a real S3 implementation that stores the objects.

s3rver (from npm, installed on first use below build/) checks the access key but not
version 4 signatures; the signature itself is checked by the botocore stand-in in
test_upload_backends.py. This test shows that an S3 server of its own parses our PUT in
both addressing styles and serves the object back with its content type.
"""

import hashlib
import socket
import subprocess
import time
import uuid

import pytest
import requests

import conftest
import npm_package

S3RVER_VERSION = "3.7.1"
USERS = "/api/v1/users/"
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00"
       b"\x00\x1f\x15\xc4\x89\x00\x00\x00\rIDATx\x9cc\xf8\x0f\x00\x00\x01\x01\x00\x05\x18\xd8N"
       b"\x00\x00\x00\x00IEND\xaeB`\x82")


def s3rver_command():
    return npm_package.command("s3rver", S3RVER_VERSION, "s3rver", "s3rver")


@pytest.fixture
def s3rver(tmp_path):
    port = conftest.free_port()
    # With the service endpoint "localhost", hosts like media.s3.localhost name the bucket.
    proc = subprocess.Popen([str(s3rver_command()), "-d", str(tmp_path / "s3rver"),
                             "-a", "127.0.0.1", "-p", str(port), "--silent",
                             "--service-endpoint", "localhost", "--configure-bucket", "media"])
    deadline = time.time() + 30
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            break
        except OSError:
            if proc.poll() is not None or time.time() > deadline:
                proc.kill()
                raise RuntimeError("s3rver did not start")
            time.sleep(0.1)
    yield f"http://127.0.0.1:{port}", port
    proc.terminate()
    proc.wait(timeout=10)


@pytest.mark.parametrize("style", ["virtual", "path"])
def test_s3rver_serves_the_stored_avatar(make_server, db, s3rver, style):
    url, port = s3rver
    env = {"GCS_WHERE_FILE_STORED": "s3", "NAME_BUCKET": "media",
           "S3_DOMAIN_URL": "https://cdn.example.com", "DO_REGION": "us-east-1",
           # s3rver's built-in account.
           "DO_ACCESS_KEY": "S3RVER", "DO_SECRET_KEY": "S3RVER"}
    if style == "virtual":
        env["DO_ENDPOINT"] = f"http://s3.localhost:{port}"
    else:
        env["DO_ENDPOINT"] = url
        env["S3_FORCE_PATH_STYLE"] = "true"
    srv = make_server(**env)
    r = srv.post(USERS, files={"user_nama": (None, "Eka"),
                               "user_email": (None, f"{uuid.uuid4().hex[:12]}@example.com"),
                               "user_avatar": ("me.png", PNG, "image/png")})
    assert r.status_code == 200, r.text
    key = r.json()["data"]["photo"].removeprefix("https://cdn.example.com/media/")
    assert key.startswith("public/data_upload/user/")
    stored = requests.get(f"{url}/media/{key}", timeout=10)
    assert stored.status_code == 200
    assert hashlib.sha256(stored.content).hexdigest() == hashlib.sha256(PNG).hexdigest()
    assert stored.headers["Content-Type"] == "image/png"
