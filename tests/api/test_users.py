"""Service users: list, detail, creation with an avatar, update and deletion."""

import datetime
import re

import bcrypt
import pytest

import conftest
import dbutil

USERS = "/api/v1/users/"
BASE = "http://client.test"
KEYS = ["user_id", "level_id", "level_name", "user_nama", "user_email", "user_votes", "photo",
        "time_vote", "id_tmp_email", "last_ip"]
ROW_KEYS = ["user_id", "level_id", "user_nama", "user_email", "user_votes", "photo",
            "time_vote", "id_tmp_email", "last_ip"]
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00"
       b"\x00\x1f\x15\xc4\x89\x00\x00\x00\rIDATx\x9cc\xf8\x0f\x00\x00\x01\x01\x00\x05\x18\xd8N"
       b"\x00\x00\x00\x00IEND\xaeB`\x82")
MAX = 2**63 - 1
# A page that a browser would run if it were served as HTML, posing as a PNG.
HTML_AVATAR = ("avatar.png", b"<!DOCTYPE html><html><body><script>alert(document.cookie)"
               b"</script></body></html>\n", "image/png")
NOT_AN_IMAGE = "file content not allowed, only PNG and JPEG images are allowed"


def add_users(db, rows):
    """Inserts (user_id, name, email, level) rows with fixed other columns."""
    values = []
    for user_id, name, email, level in rows:
        values += [user_id, level, name, email, "x", 3, "p.png", 4, "10.0.0.1"]
    marks = ", ".join(["(%s, %s, %s, %s, %s, %s, %s, %s, %s)"] * len(rows))
    dbutil.execute(db, 'INSERT INTO "user" (user_id, level_id, user_nama, user_email, user_pass, '
                       f"user_votes, photo, id_tmp_email, last_ip) VALUES {marks}", values)


def add_numbered(db, n):
    add_users(db, [(i, f"user{i}", f"u{i}@example.com", 1) for i in range(1, n + 1)])


def meta(r):
    return r.status_code, r.json()["meta"]["message"]


def stored(db, user_id):
    row = dbutil.fetchone(db, 'SELECT level_id, user_nama, user_email, user_pass, user_votes, '
                              'photo, id_tmp_email, last_ip FROM "user" WHERE user_id = %s',
                          [user_id])
    return None if row is None else dict(zip(["level_id", "user_nama", "user_email", "user_pass",
                                              "user_votes", "photo", "id_tmp_email", "last_ip"],
                                             row))


def user_count(db):
    return dbutil.fetchone(db, 'SELECT COUNT(*) FROM "user"')[0]


def form(**fields):
    """A multipart body made only of text fields."""
    return {k: (None, str(v)) for k, v in fields.items()}


def link(page, limit):
    return f"{BASE}/users?page={page}&limit={limit}"


def ids(r):
    return [u["user_id"] for u in r.json()["data"]]


# Listing and detail


def test_list_defaults_to_newest_ten_with_block_and_links(server, db):
    add_numbered(db, 12)
    r = server.get(USERS)
    assert r.status_code == 200, r.text
    body = r.json()
    conftest.assert_meta(body, "Data berhasil diambil", paginated=True)
    assert body["pagination"] == {"total_data": 12, "per_page": 10, "current_page": 1,
                                  "last_page": 2, "from": 1, "to": 10,
                                  "next_page_url": link(2, 10), "prev_page_url": None}
    assert ids(r) == list(range(12, 2, -1))
    first = body["data"][0]
    assert list(first) == KEYS
    assert first["level_name"] == "Admin" and first["user_votes"] == 3
    assert first["time_vote"] is not None


def test_limit_and_page_select_the_window_and_filters_stay_out_of_links(server, db):
    add_numbered(db, 80)
    r = server.get(USERS, params={"limit": 25, "page": 3, "search": "user", "comp_id": 4})
    assert ids(r) == list(range(30, 5, -1))
    assert r.json()["pagination"] == {"total_data": 80, "per_page": 25, "current_page": 3,
                                      "last_page": 4, "from": 51, "to": 75,
                                      "next_page_url": link(4, 25), "prev_page_url": link(2, 25)}
    # Not positive integers: the defaults; the last value of a key counts.
    for query in ["page=-1&limit=abc&page=0", "page=99999999999999999999&limit=1.5"]:
        r = server.get(USERS + "?" + query)
        assert len(ids(r)) == 10 and r.json()["pagination"]["current_page"] == 1, query
    assert ids(server.get(USERS + "?page=1&page=2&limit=30")) == list(range(50, 20, -1))


@pytest.mark.parametrize("query, last_page", [
    ("page=5&limit=25", 4),
    (f"page={MAX}&limit={MAX}", 1),
    (f"page=2&limit={MAX}", 1),
    (f"page=3&limit={MAX}", 1),
    (f"page={MAX}&limit=2", 40),
])
def test_pages_beyond_the_last_are_empty_and_never_wrap(server, db, query, last_page):
    add_numbered(db, 80)
    r = server.get(USERS + "?" + query)
    assert r.status_code == 200, r.text
    assert r.json()["data"] == []
    assert r.json()["pagination"] == {"total_data": 0, "per_page": 0, "current_page": 0, "last_page": last_page,
                     "from": 0, "to": 0, "next_page_url": None, "prev_page_url": None}


def test_search_matches_names_in_any_case_never_emails(server, db):
    add_users(db, [(1, "Budi Santoso", "a@example.com", 1), (2, "budiman", "b@example.com", 2),
                   (3, "Ani", "budi@example.com", 3), (4, "SITI BUDIARTI", "c@example.com", 1),
                   (5, "O'Brien \"Bob\"", "d@example.com", 1), (6, "back\\slash", "e@x", 1),
                   (7, "50% off_sale", "f@x", 1), (8, "50 off", "g@x", 1)])
    cases = {
        "BuDi": [4, 2, 1],
        "b_di": [4, 2, 1],        # "_" and "%" stay wildcards
        "bu%to": [1],
        "0% off": [8, 7],
        "ani,xyz": [3],           # cut at the comma ...
        "ani:xyz": [3],           # ... and at the colon
        "o'brien \"b": [5],
        "k\\s": [6],
        "zzz": [],
        "%": [8, 7, 6, 5, 4, 3, 2, 1],
    }
    for text, expected in cases.items():
        r = server.get(USERS, params={"search": text})
        assert r.status_code == 200, (text, r.text)
        assert ids(r) == expected, text
        assert r.json()["pagination"]["total_data"] == len(expected)
    assert server.get(USERS, params={"search": "zzz"}).text.endswith('"data":[]}')


def test_level_names_and_a_missing_level(server, db):
    add_users(db, [(1, "a", "a@x", 2), (2, "b", "b@x", 9)])
    listed = {u["user_id"]: u["level_name"] for u in server.get(USERS).json()["data"]}
    assert listed == {1: "Operator", 2: ""}
    r = server.get(USERS + "2")
    assert r.status_code == 200, r.text
    body = r.json()
    conftest.assert_meta(body, "Data berhasil diambil", paginated=True)
    assert body["pagination"] is None
    assert list(body["data"]) == KEYS
    assert (body["data"]["level_id"], body["data"]["level_name"]) == (9, "")
    assert body["data"]["user_email"] == "b@x" and body["data"]["last_ip"] == "10.0.0.1"


@pytest.mark.parametrize("path, message", [
    ("abc", "Invalid ID format"),
    ("1.5", "Invalid ID format"),
    ("99999999999999999999", "Invalid ID format"),
    ("999", "Data tidak ditemukan"),
    ("-1", None),
])
def test_detail_errors(server, db, path, message):
    add_users(db, [(1, "a", "a@x", 1)])
    r = server.get(USERS + path)
    assert r.status_code == 400
    body = r.json()
    assert body["meta"]["status"] == "Error" and body["data"] is None
    assert body["pagination"] is None
    if message:
        assert body["meta"]["message"] == message


def test_list_and_detail_need_the_key(server, db):
    assert server.get(USERS, key="wrong").status_code == 403
    assert meta(server.get(USERS + "1", key=None)) == (400, "Failed")


def test_database_failures_answer_gagal_mengambil_data(server, db):
    add_users(db, [(1, "a", "a@x", 1)])
    dbutil.execute(db, 'ALTER TABLE "level" RENAME TO level_gone')
    try:
        r = server.get(USERS)
        assert meta(r) == (400, "Gagal mengambil data")
        assert r.json()["pagination"] == [] and r.json()["data"] is None
        assert meta(server.get(USERS + "1")) == (400, "Gagal mengambil data")
    finally:
        dbutil.execute(db, 'ALTER TABLE level_gone RENAME TO "level"')
    assert server.get(USERS).status_code == 200


# Creation


def test_create_without_avatar_stores_a_verifiable_hash(server, db):
    r = server.post(USERS, files=form(level_id=2, user_nama="Citra", user_email="citra@x",
                                      user_pass="s3cret", user_votes=5, photo="ignored.png",
                                      time_vote="2025-07-01 10:00:00", id_tmp_email=7,
                                      last_ip="1.2.3.4"))
    assert r.status_code == 200, r.text
    body = r.json()
    conftest.assert_meta(body, "Data berhasil ditambahkan", paginated=False)
    assert body["pagination"] is None
    data = body["data"]
    assert list(data) == ROW_KEYS
    assert data == {"user_id": data["user_id"], "level_id": 2, "user_nama": "Citra",
                    "user_email": "citra@x", "user_votes": 5, "photo": "",
                    "time_vote": "2025-07-01T17:00:00+07:00", "id_tmp_email": 7,
                    "last_ip": "1.2.3.4"}
    row = stored(db, data["user_id"])
    assert row["photo"] == "" and row["user_pass"].startswith("$2a$10$")
    assert bcrypt.checkpw(b"s3cret", row["user_pass"].encode())
    assert "s3cret" not in r.text and row["user_pass"] not in r.text
    detail = server.get(USERS + str(data["user_id"])).json()["data"]
    assert detail["time_vote"] == "2025-07-01T17:00:00+07:00"


def test_create_without_time_vote_answers_the_stored_default(server, db):
    before = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=5)
    r = server.post(USERS, files=form(user_nama="Dewi"))
    assert r.status_code == 200, r.text
    data = r.json()["data"]
    when = datetime.datetime.fromisoformat(data["time_vote"])
    assert before <= when <= before + datetime.timedelta(seconds=60)
    assert data["time_vote"] == server.get(USERS + str(data["user_id"])).json()["data"]["time_vote"]
    # An empty e-mail skips the duplicate check, and an empty password is hashed too.
    assert data["user_email"] == ""
    assert bcrypt.checkpw(b"", stored(db, data["user_id"])["user_pass"].encode())


def test_create_with_avatar_on_the_local_back_end(make_server, db):
    srv = make_server(GCS_WHERE_FILE_STORED="local")
    r = srv.post(USERS, files={"user_nama": (None, "Eka"), "user_email": (None, "eka@x"),
                               "user_avatar": ("me.png", PNG, "image/png")})
    assert r.status_code == 200, r.text
    photo = r.json()["data"]["photo"]
    m = re.fullmatch(BASE + r"/(public/data_upload/user/\d{4}/\d{2}/\d{2}/[0-9a-f-]{36}_\d+\.png)",
                     photo)
    assert m, photo
    assert (srv.dir / m.group(1)).read_bytes() == PNG
    assert stored(db, r.json()["data"]["user_id"])["photo"] == photo


def test_refused_avatars_store_no_user(make_server, db):
    srv = make_server(GCS_WHERE_FILE_STORED="local")
    cases = [(("me.gif", b"GIF89a", "image/gif"),
              "file extension not allowed, only .png, .jpg, and .jpeg are allowed"),
             (("big.png", b"\0" * (10 * 2**20 + 1), "image/png"),
              "file size too large, maximum allowed is 10 MB"),
             (HTML_AVATAR, NOT_AN_IMAGE),
             (("me.jpg", b"just some words\n", "image/jpeg"), NOT_AN_IMAGE)]
    for avatar, message in cases:
        r = srv.post(USERS, files={"user_nama": (None, "Eka"), "user_avatar": avatar})
        assert meta(r) == (400, message)
        assert r.json()["meta"]["status"] == "Error" and r.json()["data"] is None
    assert user_count(db) == 0
    assert not (srv.dir / "public" / "data_upload").exists()


def test_avatar_without_back_end_gives_an_empty_photo(server, db):
    r = server.post(USERS, files={"user_nama": (None, "Fajar"),
                                  "user_avatar": ("me.png", PNG, "image/png")})
    assert r.status_code == 200, r.text
    assert r.json()["data"]["photo"] == ""
    assert not (server.dir / "public" / "data_upload").exists()


@pytest.mark.parametrize("kwargs", [
    {"json": {"user_nama": "Gita", "user_email": "gita@x"}},
    {"data": {"user_nama": "Gita", "user_email": "gita@x"}},
])
def test_create_needs_multipart(server, db, kwargs):
    r = server.post(USERS, **kwargs)
    assert meta(r) == (400, "request Content-Type isn't multipart/form-data")
    assert r.json()["data"] is None and r.json()["pagination"] is None
    assert user_count(db) == 0


def test_duplicate_email_stores_and_uploads_nothing(make_server, db):
    add_users(db, [(1, "Hana", "hana@x", 1)])
    srv = make_server(GCS_WHERE_FILE_STORED="local")
    r = srv.post(USERS, files={"user_nama": (None, "Other"), "user_email": (None, "hana@x"),
                               "user_avatar": ("me.png", PNG, "image/png")})
    assert meta(r) == (400, "email sudah terdaftar")
    assert user_count(db) == 1
    assert not (srv.dir / "public" / "data_upload").exists()


@pytest.mark.parametrize("fields, message", [
    ({"time_vote": "2025-07-01"},
     'parsing time "2025-07-01" as "2006-01-02 15:04:05": cannot parse "" as " "'),
    ({"time_vote": "2025-02-30 10:00:00"}, 'parsing time "2025-02-30 10:00:00": day out of range'),
    ({"user_pass": "p" * 73}, None),
    ({"level_id": "abc"}, None),
    ({"user_votes": "99999999999999999999"}, None),
])
def test_create_bad_fields_store_nothing(server, db, fields, message):
    r = server.post(USERS, files=form(user_nama="Ika", **fields))
    assert r.status_code == 400
    if message:
        assert r.json()["meta"]["message"] == message
    if "user_pass" in fields:
        assert r.json()["meta"]["message"].startswith("could not hash password")
    assert user_count(db) == 0


def test_malformed_multipart_is_refused(server, db):
    for body in [b"garbage", b"--xyz\r\nContent-Disposition: form-data; name=\"user_nama\"\r\n\r\nA"]:
        r = server.post(USERS, data=body,
                        headers={"Content-Type": "multipart/form-data; boundary=xyz"})
        assert r.status_code == 400 and r.json()["meta"]["status"] == "Error"
    assert user_count(db) == 0
    assert server.get(USERS).status_code == 200


# Update


def seed_full_user(db):
    dbutil.execute(db, 'INSERT INTO "user" (user_id, level_id, user_nama, user_email, user_pass, '
                       "user_votes, photo, time_vote, id_tmp_email, last_ip) VALUES "
                       "(1, 2, 'Joko', 'joko@x', 'hash', 9, 'p.png', %s, 4, '10.0.0.1')",
                   [datetime.datetime(2024, 1, 2, 3, 4, 5)])
    add_users(db, [(2, "Kiki", "kiki@x", 1)])


def test_update_with_only_an_email_clears_the_name(server, db):
    seed_full_user(db)
    r = server.put(USERS + "1", json={"user_email": "joko2@x"})
    assert r.status_code == 200, r.text
    body = r.json()
    conftest.assert_meta(body, "Data berhasil diupdate", paginated=False)
    assert body["pagination"] is None
    data = body["data"]
    assert list(data) == ROW_KEYS
    assert (data["user_email"], data["user_nama"], data["user_votes"]) == ("joko2@x", "", 9)
    assert stored(db, 1) == {"level_id": 2, "user_nama": "", "user_email": "joko2@x",
                             "user_pass": "hash", "user_votes": 9, "photo": "p.png",
                             "id_tmp_email": 4, "last_ip": "10.0.0.1"}


def test_zero_and_empty_values_leave_columns(server, db):
    seed_full_user(db)
    before = server.get(USERS + "1").json()["data"]["time_vote"]
    r = server.put(USERS + "1", data={"user_nama": "Joko", "user_votes": 0, "level_id": 0,
                                      "id_tmp_email": 0, "user_email": "", "photo": "",
                                      "last_ip": "", "time_vote": "", "user_pass": ""})
    assert r.status_code == 200, r.text
    assert stored(db, 1) == {"level_id": 2, "user_nama": "Joko", "user_email": "joko@x",
                             "user_pass": "hash", "user_votes": 9, "photo": "p.png",
                             "id_tmp_email": 4, "last_ip": "10.0.0.1"}
    assert r.json()["data"]["time_vote"] == before


def test_update_sets_every_column_and_rehashes_the_password(server, db):
    seed_full_user(db)
    r = server.put(USERS + "1", json={"USER_NAMA": "Joko W", "user_email": "jw@x",
                                      "user_pass": "baru123", "user_votes": -2, "level_id": 3,
                                      "photo": "new.png", "time_vote": "2025-07-01 10:00:00",
                                      "id_tmp_email": 8, "last_ip": "::1"})
    assert r.status_code == 200, r.text
    assert r.json()["data"] == {"user_id": 1, "level_id": 3, "user_nama": "Joko W",
                                "user_email": "jw@x", "user_votes": -2, "photo": "new.png",
                                "time_vote": "2025-07-01T17:00:00+07:00", "id_tmp_email": 8,
                                "last_ip": "::1"}
    row = stored(db, 1)
    assert bcrypt.checkpw(b"baru123", row["user_pass"].encode())
    assert server.get(USERS + "1").json()["data"]["time_vote"] == "2025-07-01T17:00:00+07:00"
    login = server.post("/api/v1/auth/login", key=None,
                        json={"username": "jw@x", "password": "baru123"})
    assert login.status_code == 200, login.text


@pytest.mark.parametrize("path, body, message", [
    ("999", {"user_nama": "x"}, "Data tidak ditemukan"),
    ("abc", {"user_nama": "x"}, "Invalid ID format"),
    ("1", {"time_vote": "2025-07-01"}, "Gagal mengambil data"),
    ("1", {"user_email": "kiki@x"}, "Data gagal diupdate"),
    ("1", {"user_pass": "p" * 73}, None),
    ("1", {"user_votes": "many"}, None),
])
def test_update_failures_change_nothing(server, db, path, body, message):
    seed_full_user(db)
    r = server.put(USERS + path, json=body)
    assert r.status_code == 400
    assert r.json()["meta"]["status"] == "Error" and r.json()["data"] is None
    if message:
        assert r.json()["meta"]["message"] == message
    assert stored(db, 1)["user_nama"] == "Joko" and stored(db, 1)["user_email"] == "joko@x"


def test_update_ignores_any_avatar_file(make_server, db):
    # Update takes the photo address from its field and never reads a file, so a page posing
    # as a PNG is neither refused nor stored.
    seed_full_user(db)
    before = stored(db, 1)
    srv = make_server(GCS_WHERE_FILE_STORED="local")
    for avatar in (HTML_AVATAR, ("me.png", PNG, "image/png")):
        r = srv.put(USERS + "1", files={"user_nama": (None, "Other"), "user_avatar": avatar})
        assert r.status_code == 200, r.text
        assert stored(db, 1) == {**before, "user_nama": "Other"}
    assert not (srv.dir / "public" / "data_upload").exists()


# Deletion


def test_delete_removes_the_user_and_its_company_rows(server, db):
    seed_full_user(db)
    dbutil.execute(db, "INSERT INTO company_user (comp_id, user_id, role_id) VALUES "
                       "(1, 1, 1), (2, 1, 1), (3, 2, 1)")
    r = server.delete(USERS + "1")
    assert r.status_code == 200, r.text
    assert r.json() == {"meta": {"code": 200, "status": "Success",
                                 "message": "Data berhasil dihapus", "is_paginated": False},
                        "pagination": None, "data": None}
    assert stored(db, 1) is None and stored(db, 2) is not None
    assert [tuple(r) for r in dbutil.fetchall(db, "SELECT user_id FROM company_user")] == [(2,)]
    assert meta(server.delete(USERS + "1")) == (200, "Data berhasil dihapus")
    assert meta(server.delete(USERS + "abc")) == (400, "Invalid ID format")
    assert user_count(db) == 1
