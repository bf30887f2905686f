"""The stand-ins themselves: they must accept what a correct client sends and refuse what a
faulty one would, or the upload tests built on them prove nothing."""

import base64
import hashlib
import json
import subprocess
import time

import pytest
import requests
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from standins import harness


@pytest.fixture
def s3(tmp_path):
    server = harness.start_s3(store=tmp_path)
    yield server
    server.stop()


def signed_put(base_url, path, body, secret=harness.S3_SECRET_KEY, host=None, sent_body=None):
    headers = {"Content-Type": "image/png", "x-amz-acl": "public-read",
               "x-amz-content-sha256": hashlib.sha256(body).hexdigest()}
    if host:
        headers["Host"] = host
    request = AWSRequest(method="PUT", url=f"http://{host}{path}" if host else base_url + path,
                         headers=headers, data=body)
    S3SigV4Auth(Credentials(harness.S3_ACCESS_KEY, secret), "s3", harness.S3_REGION) \
        .add_auth(request)
    return requests.put(base_url + path, data=sent_body if sent_body is not None else body,
                        headers=dict(request.headers.items()), timeout=10)


@pytest.mark.parametrize("style", ["path", "virtual"])
def test_s3_accepts_a_signed_put_and_stores_it(s3, tmp_path, style):
    body = b"\x89PNG\r\n\x1a\n" + b"x" * 100
    if style == "path":
        r = signed_put(s3.url, "/media/public/a.png", body)
    else:
        r = signed_put(s3.url, "/public/a.png", body, host=f"media.localhost:{s3.port}")
    assert r.status_code == 200, r.text
    [meta] = s3.objects()
    assert meta["bucket"] == "media" and meta["key"] == "public/a.png"
    assert meta["acl"] == "public-read" and meta["content_type"] == "image/png"
    assert meta["virtual_hosted"] == (style == "virtual")
    assert (tmp_path / "media" / "public" / "a.png").read_bytes() == body
    assert s3.get("/_standin/object", params={"bucket": "media", "key": "public/a.png"}) \
        .content == body


@pytest.mark.parametrize("secret,sent_body,reason", [
    ("wrong-secret", None, "signature does not match"),
    (harness.S3_SECRET_KEY, b"other bytes", "x-amz-content-sha256 does not match the body"),
])
def test_s3_refuses_a_bad_signature_or_payload_hash(s3, secret, sent_body, reason):
    r = signed_put(s3.url, "/media/k.png", b"payload", secret=secret, sent_body=sent_body)
    assert r.status_code == 403
    assert s3.objects() == []
    assert s3.rejections() == [reason]


@pytest.fixture
def gcs(tmp_path):
    private, public = harness.make_key_pair(tmp_path)
    server = harness.start_gcs(public)
    server.private_key = private
    yield server
    server.stop()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def assertion(private_key, aud, iss=harness.GCS_CLIENT_EMAIL):
    now = int(time.time())
    header = b64url(json.dumps({"alg": "RS256", "typ": "JWT"}).encode())
    claims = b64url(json.dumps({"iss": iss,
                                "scope": "https://www.googleapis.com/auth/devstorage.read_write",
                                "aud": aud, "iat": now, "exp": now + 3600}).encode())
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(private_key)],
                               input=f"{header}.{claims}".encode(), capture_output=True,
                               check=True).stdout
    return f"{header}.{claims}.{b64url(signature)}"


def grant(gcs, jwt):
    return requests.post(gcs.url + "/token", timeout=10, data={
        "grant_type": "urn:ietf:params:oauth:grant-type:jwt-bearer", "assertion": jwt})


def test_gcs_issues_a_token_for_a_valid_assertion_and_accepts_the_upload(gcs):
    r = grant(gcs, assertion(gcs.private_key, gcs.url + "/token"))
    assert r.status_code == 200, r.text
    token = r.json()["access_token"]
    up = requests.post(gcs.url + "/upload/storage/v1/b/media/o",
                       params={"uploadType": "media", "name": "public/x/a.jpg"},
                       headers={"Authorization": "Bearer " + token}, data=b"jpeg", timeout=10)
    assert up.status_code == 200, up.text
    assert [(o["bucket"], o["name"], o["size"]) for o in gcs.objects()] == \
        [("media", "public/x/a.jpg", 4)]


def test_gcs_refuses_foreign_keys_wrong_audience_and_missing_tokens(gcs, tmp_path):
    other_dir = tmp_path / "other"
    other_dir.mkdir()
    other_private, _ = harness.make_key_pair(other_dir)
    assert grant(gcs, assertion(other_private, gcs.url + "/token")).status_code == 400
    assert grant(gcs, assertion(gcs.private_key, "https://elsewhere/token")).status_code == 400
    up = requests.post(gcs.url + "/upload/storage/v1/b/media/o",
                       params={"uploadType": "media", "name": "a.jpg"}, data=b"x", timeout=10)
    assert up.status_code == 401
    assert gcs.objects() == []
    reasons = gcs.rejections()
    assert reasons[0] == "assertion signature does not verify"
    assert reasons[1].startswith("wrong audience")
