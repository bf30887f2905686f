"""Equipment catalogue: the filtered list, the detail, creation, update and deletion."""

import datetime
import re
import time

import jwt
import pytest

import conftest
import dbutil

JAKARTA = datetime.timezone(datetime.timedelta(hours=7))


def at(y, mo, d, h=0, mi=0):
    return datetime.datetime(y, mo, d, h, mi, tzinfo=JAKARTA)


def stored_time(moment):
    """A date-time as the service's connection stores it: an instant on PostgreSQL, the
    UTC wall clock on MySQL."""
    if dbutil.KIND == "postgres":
        return moment.isoformat()
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")


def add_item(db, id, nama, comp_id=5, outlet_id=2, created_at=None, harga=10, stok=1, ket="",
             created_by=1):
    dbutil.execute(db, "INSERT INTO m_alat (id, comp_id, outlet_id, nama, ket, harga, stok, "
                       "created_by, created_at, updated_at) "
                       "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, NULL)",
                   (id, comp_id, outlet_id, nama, ket, harga, stok, created_by,
                    stored_time(created_at) if created_at else None))


def stored(db, id):
    return dbutil.fetchone(db, "SELECT comp_id, outlet_id, nama, ket, harga, stok, created_by "
                               "FROM m_alat WHERE id = %s", (id,))


def token(db, user_id, secret=conftest.JWT_SECRET):
    """A token naming a session of `user_id`. The user and its session row are stored first:
    a token names its caller only while both exist."""
    uuid = f"3f1c0a2e-7d1b-4c55-9a0e-2b8f4e6d{user_id:04d}"
    if not dbutil.fetchall(db, 'SELECT user_id FROM "user" WHERE user_id = %s', (user_id,)):
        dbutil.execute(db, 'INSERT INTO "user" (user_id, level_id, user_nama, user_email, '
                           "user_pass, user_votes, photo, id_tmp_email, last_ip) "
                           "VALUES (%s, 1, %s, %s, 'x', 0, '', 0, '')",
                       (user_id, f"creator{user_id}", f"creator{user_id}@x"))
        dbutil.execute(db, "INSERT INTO login_auths (user_id, auth_uuid, expires_in) "
                           "VALUES (%s, %s, 0)", (user_id, uuid))
    claims = {"auth_uuid": uuid, "authorized": True, "exp": int(time.time()) + 600,
              "user_id": user_id}
    return jwt.encode(claims, secret, algorithm="HS256")


def ids(response):
    return [row["id"] for row in response.json()["data"]]


def failed(response, message, pagination=None):
    body = response.json()
    assert response.status_code == 400, response.text
    conftest.assert_meta(body, message, paginated=False, code=400, status="Error")
    assert body["pagination"] == pagination and body["data"] is None


@pytest.fixture
def catalogue(db):
    # The dates sit near midnight so that reading them in UTC instead of Jakarta time
    # would move rows across the filters' edges.
    add_item(db, 1, "Bor Listrik", created_at=at(2025, 7, 1, 3))
    add_item(db, 2, "Gerinda", created_at=at(2025, 7, 15, 10, 15))
    add_item(db, 3, "Bor Tangan", outlet_id=3, created_at=at(2025, 7, 31, 0))
    add_item(db, 4, "Recorder", comp_id=6, created_at=at(2025, 7, 31, 5))
    add_item(db, 5, "Palu", outlet_id=None, created_at=at(2025, 6, 30, 23, 59))
    return db


def test_empty_table_answers_an_empty_page(server, db):
    r = server.get("/api/v1/alat/")
    body = r.json()
    assert r.status_code == 200
    conftest.assert_meta(body, "Data berhasil diambil", paginated=True)
    assert body["data"] == []
    assert body["pagination"] == {"total_data": 0, "per_page": 0, "current_page": 0,
                                  "last_page": 0, "from": 0, "to": 0, "next_page_url": None,
                                  "prev_page_url": None}


@pytest.mark.parametrize("params, want", [
    ({}, {1, 2, 3, 4, 5}),
    ({"comp_id": "5", "outlet_id": "2"}, {1, 2}),
    ({"search": "Bor"}, {1, 3}),
    # A search text naming another key filters by name only.
    ({"search": "corder"}, {4}),
    ({"search": "comp_id"}, set()),
    ({"search": "Bor,Gerinda"}, {1, 3}),
    # Dates are midnight in the configured zone: later on 31 July is not listed.
    ({"start_date": "2025-07-01", "end_date": "2025-07-31"}, {1, 2, 3}),
    # The value is cut at its colon: up to 10:00, so the 10:15 row is out.
    ({"end_date": "2025-07-15 10:30", "start_date": "2025-07-15"}, set()),
    ({"end_date": "2025-07-15 11", "start_date": "2025-07-15"}, {2}),
    ({"comp_id": "5", "start_date": "2025-07-01", "search": "Bor"}, {1, 3}),
    ({"outlet_id": " 3 "}, {3}),
])
def test_filters_select_rows_and_total(server, catalogue, params, want):
    r = server.get("/api/v1/alat/", params=params)
    assert r.status_code == 200, r.text
    assert set(ids(r)) == want
    assert r.json()["pagination"]["total_data"] == len(want)


def test_dates_follow_the_configured_zone(make_server, catalogue):
    # Not the database session's zone: with TIMEZONE=UTC the same dates name other instants.
    utc = make_server(TIMEZONE="UTC")
    r = utc.get("/api/v1/alat/", params={"start_date": "2025-07-01", "end_date": "2025-07-31"})
    assert r.status_code == 200, r.text
    assert set(ids(r)) == {2, 3, 4}


def test_total_counts_all_pages_and_search_serves_the_first(server, catalogue):
    r = server.get("/api/v1/alat/", params={"comp_id": "5", "limit": "2", "page": "2"})
    page = r.json()["pagination"]
    assert len(ids(r)) == 2
    assert (page["total_data"], page["current_page"], page["last_page"]) == (4, 2, 2)
    assert page["prev_page_url"] == "http://client.test/alat?page=1&limit=2"

    r = server.get("/api/v1/alat/", params={"search": "r", "page": "3", "limit": "1"})
    page = r.json()["pagination"]
    assert len(ids(r)) == 1
    assert (page["total_data"], page["current_page"], page["from"]) == (4, 1, 1)
    assert page["next_page_url"] == "http://client.test/alat?page=2&limit=1"

    r = server.get("/api/v1/alat/", params={"limit": "1", "page": "9223372036854775807"})
    assert r.status_code == 200 and ids(r) == []


@pytest.mark.parametrize("order, want", [
    ("order:nama:desc", ["Palu", "Gerinda", "Bor Tangan", "Bor Listrik"]),
    ("order:nama:", ["Bor Listrik", "Bor Tangan", "Gerinda", "Palu"]),
    ("order:created_at:ASC", ["Palu", "Bor Listrik", "Gerinda", "Bor Tangan"]),
    ("order:harga:asc,order:id:DeSc", ["Palu", "Bor Tangan", "Gerinda", "Bor Listrik"]),
])
def test_order_item_carried_in_a_filter_value(server, catalogue, order, want):
    r = server.get("/api/v1/alat/", params={"comp_id": "5," + order})
    assert r.status_code == 200, r.text
    assert [row["nama"] for row in r.json()["data"]] == want


@pytest.mark.parametrize("order", [
    "order:password:desc", "order:nama:sideways", "order:nama;DROP TABLE m_alat:asc",
    "order:nama desc:asc",
])
def test_bad_order_item_is_ignored(server, catalogue, order):
    r = server.get("/api/v1/alat/", params={"comp_id": "5," + order})
    assert r.status_code == 200, r.text
    assert set(ids(r)) == {1, 2, 3, 5}
    assert dbutil.fetchone(catalogue, "SELECT COUNT(*) FROM m_alat")[0] == 5


@pytest.mark.parametrize("params", [
    {"comp_id": "abc"}, {"comp_id": "5abc"}, {"outlet_id": "1.5"},
    {"comp_id": "99999999999999999999"}, {"start_date": "kemarin"},
    {"end_date": "2025-02-30"}, {"start_date": "2025-07-01 25"}, {"search": "Bor,comp_id:x"},
])
def test_values_that_do_not_convert_fail_the_list(server, catalogue, params):
    failed(server.get("/api/v1/alat/", params=params), "Data gagal diambil", pagination=[])


def test_detail(server, db):
    add_item(db, 7, "Bor", outlet_id=None, harga=12.5, stok=3, ket="kuat",
             created_at=at(2025, 7, 1, 8, 30))
    add_item(db, 8, "Palu", harga=100)
    r = server.get("/api/v1/alat/7")
    body = r.json()
    assert r.status_code == 200
    conftest.assert_meta(body, "Data berhasil diambil", paginated=True)
    assert body["pagination"] is None
    assert body["data"] == {"id": 7, "comp_id": 5, "outlet_id": None, "nama": "Bor",
                            "ket": "kuat", "harga": 12.5, "stok": 3, "created_by": 1,
                            "created_at": "2025-07-01T08:30:00+07:00", "updated_at": None}
    # Prices are numbers in the answer whatever the column type.
    assert '"harga":100,' in server.get("/api/v1/alat/8").text

    failed(server.get("/api/v1/alat/abc"), "Invalid ID format")
    failed(server.get("/api/v1/alat/999"), "Data tidak ditemukan")
    failed(server.get("/api/v1/alat/-7"), "Data tidak ditemukan")


def test_prices_beyond_a_double_fail_the_read(server, db):
    add_item(db, 1, "Mahal", harga=1.7976931348623157e308)
    add_item(db, 2, "Null", harga=None)
    rows = sorted(server.get("/api/v1/alat/").json()["data"], key=lambda row: row["id"])
    assert [row["harga"] for row in rows] == [
        1.7976931348623157e308, 0]
    if dbutil.KIND == "postgres":  # numeric holds what no double can; MariaDB stores doubles
        for price in ["1e400", "-1e400"]:
            dbutil.execute(db, "UPDATE m_alat SET harga = %s::numeric WHERE id = 1", (price,))
            failed(server.get("/api/v1/alat/1"), "Gagal mengambil data")
            failed(server.get("/api/v1/alat/"), "Data gagal diambil", pagination=[])
        assert server.get("/api/v1/alat/2").json()["data"]["harga"] == 0


def count_items(db):
    return dbutil.fetchone(db, "SELECT COUNT(*) FROM m_alat")[0]


def test_create_takes_the_creator_from_the_token(server, db):
    body = {"id": 99, "created_by": 7, "comp_id": 5, "outlet_id": 2, "nama": "Bor",
            "ket": "kuat", "harga": 12.5, "stok": 3, "updated_at": "2020-01-01T00:00:00Z"}
    failed(server.post("/api/v1/alat/", json=body),
           "You are not authorized to access this resource.")
    failed(server.post("/api/v1/alat/", json=body, params={"token": token(db, 12, "other")}),
           "You are not authorized to access this resource.")
    assert count_items(db) == 0

    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    r = server.post("/api/v1/alat/", json=body,
                    headers={"Authorization": "Bearer " + token(db, 12)})
    assert r.status_code == 200, r.text
    answer = r.json()
    assert answer["meta"]["message"] == "Data berhasil diambil"
    assert answer["meta"]["is_paginated"] is False and answer["pagination"] is None
    data = answer["data"]
    assert data["id"] != 99 and data["created_by"] == 12 and data["updated_at"] is None
    assert (data["comp_id"], data["outlet_id"], data["nama"], data["ket"], data["harga"],
            data["stok"]) == (5, 2, "Bor", "kuat", 12.5, 3)
    created = datetime.datetime.fromisoformat(re.sub(r"\.\d+", "", data["created_at"]))
    assert data["created_at"].endswith("+07:00")
    assert before - datetime.timedelta(seconds=1) <= created <= before + datetime.timedelta(
        seconds=5)
    assert stored(db, data["id"]) == (5, 2, "Bor", "kuat", 12.5, 3, 12)
    detail = server.get(f"/api/v1/alat/{data['id']}").json()["data"]
    assert detail["created_at"][:19] == data["created_at"][:19]


def test_create_from_an_empty_body_or_a_form(server, db):
    r = server.post("/api/v1/alat/", json={}, params={"token": token(db, 3)})
    assert r.status_code == 200, r.text
    assert stored(db, r.json()["data"]["id"]) == (0, None, "", "", 0, 0, 3)

    r = server.post("/api/v1/alat/", data={"nama": "Gerinda", "harga": "7.25", "outlet_id": "0"},
                    params={"token": token(db, 4)})
    assert r.status_code == 200, r.text
    assert stored(db, r.json()["data"]["id"]) == (0, 0, "Gerinda", "", 7.25, 0, 4)


@pytest.mark.parametrize("kwargs", [
    {"json": {"nama": "Bor", "created_at": "kemarin"}},
    {"json": {"nama": "Bor", "stok": "banyak"}},
    {"data": {"nama": "Bor", "created_at": "2025-07-01"}},
    # Forms can spell values no price column holds and no answer can carry.
    {"data": {"nama": "Bor", "harga": "NaN"}},
    {"data": {"nama": "Bor", "harga": "-Infinity"}},
])
def test_create_refuses_bodies_that_do_not_bind(server, db, kwargs):
    # Binding comes first: no token is needed to be told.
    failed(server.post("/api/v1/alat/", **kwargs), "Error")
    failed(server.post("/api/v1/alat/", headers={"Authorization": "Bearer " + token(db, 1)},
                       **kwargs), "Error")
    assert count_items(db) == 0


@pytest.fixture
def bor(db):
    add_item(db, 1, "Bor", comp_id=5, outlet_id=2, harga=10, stok=4, ket="k", created_by=1,
             created_at=at(2025, 7, 1, 8))
    return db


def test_update_sets_only_non_empty_fields_and_answers_the_old_row(server, bor):
    r = server.put("/api/v1/alat/1", json={"nama": "Gerinda", "stok": 0, "harga": 0, "ket": ""})
    assert r.status_code == 200, r.text
    body = r.json()
    conftest.assert_meta(body, "Data berhasil diambil", paginated=False)
    assert body["pagination"] is None
    assert body["data"]["nama"] == "Bor" and body["data"]["created_at"] == "2025-07-01T08:00:00+07:00"
    assert stored(bor, 1) == (5, 2, "Gerinda", "k", 10, 4, 1)

    r = server.put("/api/v1/alat/1", data={"comp_id": "7", "harga": "-2.5", "created_by": "9",
                                           "outlet_id": "0"})
    assert r.status_code == 200, r.text
    assert r.json()["data"]["nama"] == "Gerinda"
    assert stored(bor, 1) == (7, 0, "Gerinda", "k", -2.5, 4, 9)
    assert dbutil.fetchone(bor, "SELECT updated_at FROM m_alat WHERE id = 1")[0] is None


@pytest.mark.parametrize("body", [{}, {"stok": 0, "nama": "", "outlet_id": None}])
def test_update_without_a_non_empty_field_is_refused(server, bor, body):
    failed(server.put("/api/v1/alat/1", json=body), "Data gagal diupdate")
    assert stored(bor, 1) == (5, 2, "Bor", "k", 10, 4, 1)


def test_update_with_the_stored_values(server, bor):
    r = server.put("/api/v1/alat/1", json={"nama": "Bor", "stok": 4})
    # MySQL counts only rows it changed; PostgreSQL counts the rows it matched.
    if dbutil.KIND == "mysql":
        failed(r, "Data gagal diupdate")
    else:
        assert r.status_code == 200 and r.json()["data"]["nama"] == "Bor"
    assert stored(bor, 1) == (5, 2, "Bor", "k", 10, 4, 1)


def test_update_failures(server, bor):
    failed(server.put("/api/v1/alat/abc", json={"nama": "X"}), "Invalid ID format")
    failed(server.put("/api/v1/alat/999", json={"nama": "X"}), "Data tidak ditemukan")
    r = server.put("/api/v1/alat/1", json={"stok": "banyak"})
    assert r.status_code == 400 and "stok" in r.json()["meta"]["message"]
    r = server.put("/api/v1/alat/1", data={"harga": "nan"})
    assert r.status_code == 400 and "harga" in r.json()["meta"]["message"]
    r = server.put("/api/v1/alat/1", data={"harga": "Inf"})
    assert r.status_code == 400 and "harga" in r.json()["meta"]["message"]
    assert stored(bor, 1) == (5, 2, "Bor", "k", 10, 4, 1)


def test_delete_twice(server, bor):
    failed(server.delete("/api/v1/alat/abc"), "Invalid ID format")
    r = server.delete("/api/v1/alat/1")
    body = r.json()
    assert r.status_code == 200
    conftest.assert_meta(body, "Data berhasil diambil", paginated=False)
    assert body["pagination"] is None and body["data"] is None
    assert count_items(bor) == 0
    failed(server.delete("/api/v1/alat/1"), "Data tidak ditemukan")
