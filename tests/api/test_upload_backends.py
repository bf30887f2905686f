"""Avatar uploads through user creation on each storage back end.

The S3 back end talks to a stand-in that recomputes every signature with botocore; the
Cloud Storage back end to a stand-in that checks the RS256 token grant with the key's
public half. Neither real service is reached from here.
"""

import datetime
import hashlib
import os
import re
import stat
import uuid
import zoneinfo

import pytest

import conftest
import dbutil
from standins import harness

USERS = "/api/v1/users/"
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00"
       b"\x00\x1f\x15\xc4\x89\x00\x00\x00\rIDATx\x9cc\xf8\x0f\x00\x00\x01\x01\x00\x05\x18\xd8N"
       b"\x00\x00\x00\x00IEND\xaeB`\x82")
JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + b"\x00" * 64
NAME_RE = r"public/data_upload/user/(\d{4}/\d{2}/\d{2})/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-" \
          r"[89ab][0-9a-f]{3}-[0-9a-f]{12}_(\d+)"


def create_user(srv, avatar):
    email = f"{uuid.uuid4().hex[:12]}@example.com"
    return srv.post(USERS, files={"user_nama": (None, "Eka"), "user_email": (None, email),
                                  "user_avatar": avatar})


def user_count(db):
    return dbutil.fetchone(db, 'SELECT COUNT(*) FROM "user"')[0]


def stored_photo(db, user_id):
    return dbutil.fetchone(db, 'SELECT photo FROM "user" WHERE user_id = %s', [user_id])[0]


def check_name(url, prefix, ext, before):
    """The object name in `url`: dated in the server's zone, stamped with this second."""
    assert url.startswith(prefix), url
    name = url[len(prefix):]
    m = re.fullmatch(NAME_RE + re.escape(ext), name)
    assert m, name
    after = int(datetime.datetime.now().timestamp())
    assert before <= int(m.group(2)) <= after
    stamp = datetime.datetime.fromtimestamp(int(m.group(2)), zoneinfo.ZoneInfo("Asia/Jakarta"))
    assert m.group(1) == stamp.strftime("%Y/%m/%d")
    return name


@pytest.fixture
def s3(tmp_path):
    server = harness.start_s3(store=tmp_path / "s3")
    yield server
    server.stop()


def s3_env(s3, style, **overrides):
    env = {"GCS_WHERE_FILE_STORED": "s3", "NAME_BUCKET": "media",
           "S3_DOMAIN_URL": "https://sgp1.cdn.example.com//",
           "DO_ACCESS_KEY": harness.S3_ACCESS_KEY, "DO_SECRET_KEY": harness.S3_SECRET_KEY,
           "DO_REGION": harness.S3_REGION}
    if style == "virtual":
        # The production form: the bucket goes into the host name (*.localhost is loopback).
        env["DO_ENDPOINT"] = f"http://localhost:{s3.port}"
    else:
        env["DO_ENDPOINT"] = s3.url
        env["S3_FORCE_PATH_STYLE"] = "true"
    env.update(overrides)
    return env


@pytest.mark.parametrize("style", ["virtual", "path"])
def test_s3_stores_a_public_object_with_a_verified_signature(make_server, db, s3, style):
    srv = make_server(**s3_env(s3, style))
    before = int(datetime.datetime.now().timestamp())
    r = create_user(srv, ("me.png", PNG, "image/png"))
    assert r.status_code == 200, r.text
    photo = r.json()["data"]["photo"]
    key = check_name(photo, "https://sgp1.cdn.example.com/media/", ".png", before)
    assert stored_photo(db, r.json()["data"]["user_id"]) == photo

    assert s3.rejections() == []
    [obj] = s3.objects()
    assert obj == {"bucket": "media", "key": key, "size": len(PNG), "acl": "public-read",
                   "content_type": "image/png", "sha256": hashlib.sha256(PNG).hexdigest(),
                   "virtual_hosted": style == "virtual"}


def test_s3_content_type_comes_from_the_bytes_and_the_limit_is_inclusive(make_server, db, s3):
    srv = make_server(**s3_env(s3, "path"))
    assert create_user(srv, ("photo.png", JPEG, "image/png")).status_code == 200
    at_limit = JPEG + b"\x00" * (10485760 - len(JPEG))
    r = create_user(srv, ("big.jpeg", at_limit, "image/jpeg"))
    assert r.status_code == 200, r.text
    by_size = {o["size"]: o for o in s3.objects()}
    assert by_size[len(JPEG)]["content_type"] == "image/jpeg"
    assert by_size[len(at_limit)]["sha256"] == hashlib.sha256(at_limit).hexdigest()
    assert by_size[len(at_limit)]["key"].endswith(".jpeg")


def test_s3_refusals_reach_no_endpoint_and_store_no_user(make_server, db, s3):
    srv = make_server(**s3_env(s3, "path"))
    cases = [(("big.png", b"\x00" * 10485761, "image/png"),
              "file size too large, maximum allowed is 10 MB"),
             (("me.PNG", PNG, "image/png"),
              "file extension not allowed, only .png, .jpg, and .jpeg are allowed"),
             (("me", PNG, "image/png"),
              "file extension not allowed, only .png, .jpg, and .jpeg are allowed"),
             # Stored public-read with its sniffed type, it would be a page on the bucket's
             # domain.
             (("avatar.png", b"<html><script>alert(document.domain)</script></html>",
               "image/png"), "file content not allowed, only PNG and JPEG images are allowed")]
    for avatar, message in cases:
        r = create_user(srv, avatar)
        assert (r.status_code, r.json()["meta"]["message"]) == (400, message)
    assert user_count(db) == 0
    assert s3.objects() == [] and s3.rejections() == []


def test_s3_refused_signature_fails_the_creation(make_server, db, s3):
    srv = make_server(**s3_env(s3, "path", DO_SECRET_KEY="not-the-secret"))
    r = create_user(srv, ("me.png", PNG, "image/png"))
    assert r.status_code == 400
    assert r.json()["meta"]["message"].startswith(
        "failed to upload file: status 403: <Error><Code>SignatureDoesNotMatch")
    assert user_count(db) == 0
    assert s3.objects() == [] and s3.rejections() == ["signature does not match"]


@pytest.fixture
def gcs(tmp_path):
    keys = tmp_path / "keys"
    keys.mkdir()
    private, public = harness.make_key_pair(keys)
    server = harness.start_gcs(public)
    harness.write_key_file(keys / "service-account.json", private, server.url + "/token")
    server.key_path = keys / "service-account"
    yield server
    server.stop()


def test_gcs_stores_objects_with_one_verified_token(make_server, db, gcs):
    srv = make_server(GCS_WHERE_FILE_STORED="gcs", NAME_BUCKET="media",
                      GCS_DOMAIN_URL="https://storage.example.com/",
                      GCS_SERVICE_ACCOUNT_FILE_PATH=str(gcs.key_path), GCS_API_BASE=gcs.url)
    before = int(datetime.datetime.now().timestamp())
    names = []
    for avatar in [("me.png", PNG, "image/png"), ("me.jpg", JPEG, "image/jpeg")]:
        r = create_user(srv, avatar)
        assert r.status_code == 200, r.text
        names.append(check_name(r.json()["data"]["photo"], "https://storage.example.com/media/",
                                os.path.splitext(avatar[0])[1], before))
    assert gcs.rejections() == []
    assert {(o["bucket"], o["name"], o["sha256"]) for o in gcs.objects()} == {
        ("media", names[0], hashlib.sha256(PNG).hexdigest()),
        ("media", names[1], hashlib.sha256(JPEG).hexdigest())}
    stats = gcs.get("/_standin/stats").json()
    # The token of the first upload serves the second.
    assert stats["tokens_issued"] == 1
    assert stats["assertions"][0][1]["iss"] == harness.GCS_CLIENT_EMAIL
    # Each upload prints its folder, file name and object name.
    out = srv.logs()[0]
    for name in names:
        folder, _, file_name = name.rpartition("/")
        assert f"{folder}\n{file_name}\n{name}\n" in out


def test_local_files_and_folders_get_modes_less_the_umask(make_server, db):
    old = os.umask(0o027)
    try:
        srv = make_server(GCS_WHERE_FILE_STORED="local")
    finally:
        os.umask(old)
    before = int(datetime.datetime.now().timestamp())
    r = create_user(srv, ("me.jpg", JPEG, "image/jpeg"))
    assert r.status_code == 200, r.text
    path = srv.dir / check_name(r.json()["data"]["photo"], "http://client.test/", ".jpg", before)
    assert path.read_bytes() == JPEG
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    for folder in path.relative_to(srv.dir).parents[:-1]:
        assert stat.S_IMODE((srv.dir / folder).stat().st_mode) == 0o750, folder


@pytest.mark.parametrize("settings, line", [
    ({"GCS_WHERE_FILE_STORED": "gcs", "GCS_SERVICE_ACCOUNT_FILE_PATH": "missing"},
     "Error connecting to google storage: open missing.json: No such file or directory"),
    ({"GCS_WHERE_FILE_STORED": "s3", "DO_ENDPOINT": "", "DO_REGION": "sgp1",
      "DO_ACCESS_KEY": "a", "DO_SECRET_KEY": "b"},
     "Error connecting to s3 do space: s3 endpoint is empty"),
])
def test_unusable_storage_settings_end_start_up(tmp_path, migrated, settings, line):
    conftest.write_env(tmp_path, conftest.base_env(**settings))
    result = conftest.run_command(tmp_path, timeout=30)
    assert result.returncode == 1
    assert re.fullmatch(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} " + re.escape(line) + "\n",
                        result.stderr), result.stderr
