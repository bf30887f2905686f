"""docs/openapi.yaml against the route table, against live answers of every route, and
under two validators of the document itself.

Each answer below is validated against the schema the document gives for its method, path
and status, so a changed key, message, status or pagination shape fails here. The last
test asserts that every documented success answer was met at least once.
"""

import json
import os
import re
import subprocess

import pytest
import yaml

import apidoc
import conftest
import dbutil
import npm_package

REDOCLY_VERSION = "2.83.0"

PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00"
       b"\x00\x1f\x15\xc4\x89\x00\x00\x00\rIDATx\x9cc\xf8\x0f\x00\x00\x01\x01\x00\x05\x18\xd8N"
       b"\x00\x00\x00\x00IEND\xaeB`\x82")


def registered_routes(make_server):
    """(METHOD, documented path) of every route, as the server's own route table lists them:
    in debug mode it prints one line per route at start-up."""
    out, _ = make_server(SERVER_MODE="debug").logs()
    routes = set()
    for method, path in re.findall(r"^\[DEBUG\] (\w+) +(/\S*) +--> \d+ handlers$", out, re.M):
        routes.add((method, re.sub(r"[:*](\w+)", r"{\1}", path)))
    return routes


def test_route_table_and_document_name_the_same_routes(make_server):
    documented = {(method, template) for method, template, _ in apidoc.operations()}
    assert registered_routes(make_server) == documented


def test_every_reference_resolves_and_every_path_parameter_is_declared():
    def walk(node):
        if isinstance(node, dict):
            if "$ref" in node:
                apidoc.resolve(node)
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)

    walk(apidoc.DOC)
    for method, template, op in apidoc.operations():
        item = apidoc.DOC["paths"][template]
        declared = {apidoc.resolve(p)["name"]
                    for p in item.get("parameters", []) + op.get("parameters", [])
                    if apidoc.resolve(p)["in"] == "path"}
        assert declared == set(re.findall(r"{(\w+)}", template)), (method, template)
        assert op.get("operationId") and op.get("responses"), (method, template)


def test_every_example_fits_its_schema():
    found = {where: (value, schema) for where, value, schema in apidoc.examples()}
    # One of each kind the walk must reach: a media type's example, a named example given
    # by reference, a schema's own example.
    assert {"#/paths/~1health/get/responses/200/content/application~1json/example",
            "#/paths/~1api~1v1~1users~1{id}/get/responses/400/content/application~1json"
            "/examples/badId",
            "#/components/schemas/DateTime/example"} <= set(found)
    bad = {where: errors for where, (value, schema) in found.items()
           if (errors := apidoc.schema_errors(value, schema))}
    assert not bad, bad


def test_linter_passes_the_document_with_the_route_tables_exceptions_only():
    redocly = npm_package.command("@redocly/cli", REDOCLY_VERSION, "redocly", "redocly")
    env = {**os.environ, "REDOCLY_TELEMETRY": "off", "REDOCLY_SUPPRESS_UPDATE_NOTICE": "true"}
    result = subprocess.run([str(redocly), "lint", "--format=json", "docs/openapi.yaml"],
                            cwd=conftest.ROOT, env=env, capture_output=True, text=True,
                            timeout=300)
    assert result.stdout.strip(), result.stderr[-2000:]
    report = json.loads(result.stdout)
    problems = [f"{p['severity']} {p['ruleId']} at {p['location'][0]['pointer']}: {p['message']}"
                for p in report["problems"]]
    assert not problems and report["totals"]["errors"] == report["totals"]["warnings"] == 0, (
        "\n".join(problems))
    # The only accepted findings are the routes registered with a trailing slash.
    ignored = yaml.safe_load((conftest.ROOT / ".redocly.lint-ignore.yaml").read_text())
    assert list(ignored) == ["docs/openapi.yaml"]
    assert list(ignored["docs/openapi.yaml"]) == ["no-path-trailing-slash"]
    slashed = {"#/paths/" + t.replace("/", "~1") for t in apidoc.DOC["paths"] if t.endswith("/")}
    assert set(ignored["docs/openapi.yaml"]["no-path-trailing-slash"]) == slashed
    assert report["totals"]["ignored"] == len(slashed)


def concrete(template):
    return template.replace("{id}", "1").replace("{filepath}", "app.js")


def test_guarded_routes_refuse_a_missing_or_wrong_key(server):
    guarded = [(m, t) for m, t, op in apidoc.operations() if apidoc.needs_key(op)]
    assert len(guarded) == 15
    for method, template in guarded:
        for key, status in ((None, 400), ("wrong-key", 403)):
            r = getattr(server, method.lower())(concrete(template), key=key)
            assert r.status_code == status, (method, template, r.text)
            apidoc.check(r, method, template)


def test_service_routes(server):
    public = server.dir / "public"
    (public / "template").mkdir(parents=True, exist_ok=True)
    (public / "template" / "app.js").write_text("console.log(1);\n")
    (public / "favicon.ico").write_bytes(b"\x00\x00\x01\x00")
    template = "/api/v1/public/template/{filepath}"
    cases = [
        ("/api/v1/", "/api/v1/", 200),
        ("/health", "/health", 200),
        ("/ready", "/ready", 200),
        ("/favicon.ico", "/favicon.ico", 200),
        ("/api/v1/public/template/app.js", template, 200),
        ("/api/v1/public/template/missing.css", template, 404),
    ]
    for path, documented, status in cases:
        r = server.get(path, key=None)
        assert r.status_code == status, (path, r.text)
        apidoc.check(r, "GET", documented)
    (public / "favicon.ico").unlink()
    apidoc.check(server.get("/favicon.ico", key=None), "GET", "/favicon.ico")


def test_every_route_refuses_a_body_over_its_limit(server):
    # User creation takes a larger body and answers its own size refusal (test_budgets.py).
    body = b"x" * ((1 << 20) + 1)
    for method, template, _ in apidoc.operations():
        if (method, template) == ("POST", "/api/v1/users/"):
            continue
        r = getattr(server, method.lower())(concrete(template), data=body)
        assert r.status_code == 413, (method, template, r.text)
        apidoc.check(r, method, template)


def multipart(**fields):
    return {k: (None, str(v)) for k, v in fields.items()}


def test_user_routes(server, db):
    users, user = "/api/v1/users/", "/api/v1/users/{id}"
    r = server.post(users, files={**multipart(user_nama="ana", user_email="ana@example.com",
                                              user_pass="pw", level_id=1,
                                              time_vote="2025-07-01 10:00:00"),
                                  "user_avatar": ("a.png", PNG, "image/png")})
    created = apidoc.check(r, "POST", users)
    assert r.status_code == 200, r.text
    uid = created["data"]["user_id"]
    for kwargs in ({"files": multipart(user_email="ana@example.com")},
                   {"json": {"user_nama": "bob"}}):
        r = server.post(users, **kwargs)
        assert r.status_code == 400
        apidoc.check(r, "POST", users)

    for path, params in ((users, {}), (users, {"search": "AN", "limit": 1, "page": 1}),
                         (users, {"page": 9})):
        r = server.get(path, params=params)
        assert r.status_code == 200
        apidoc.check(r, "GET", users)
    for uid_text, status in ((uid, 200), (uid + 100, 400), ("abc", 400)):
        r = server.get(f"{users}{uid_text}")
        assert r.status_code == status
        apidoc.check(r, "GET", user)

    for body, target, status in (({"user_nama": "ana2", "user_votes": 3}, uid, 200),
                                 ({"user_nama": "x"}, uid + 100, 400)):
        r = server.put(f"{users}{target}", json=body)
        assert r.status_code == status, r.text
        apidoc.check(r, "PUT", user)
    r = server.put(f"{users}{uid}", data={"last_ip": "10.0.0.9"})
    assert r.status_code == 200
    apidoc.check(r, "PUT", user)

    for target, status in ((uid, 200), ("x", 400)):
        r = server.delete(f"{users}{target}")
        assert r.status_code == status
        apidoc.check(r, "DELETE", user)


def test_login_logout_and_equipment_routes(server, db):
    created = server.post("/api/v1/users/", files=multipart(user_nama="op", user_pass="secret",
                                                            user_email="op@example.com"))
    assert created.status_code == 200, created.text
    login = "/api/v1/auth/login"
    for body, status in (({"username": "op", "password": "secret"}, 200),
                         ({"username": "op", "password": "nope"}, 400),
                         ({"username": "nobody", "password": "x"}, 400)):
        r = server.post(login, key=None, json=body)
        assert r.status_code == status
        apidoc.check(r, "POST", login)
    r = server.post(login, key=None, data={"username": "op@example.com", "password": "secret"})
    token = apidoc.check(r, "POST", login)["data"]["access_token"]
    r = server.post(login, key=None, data="{", headers={"Content-Type": "application/json"})
    assert r.status_code == 400
    apidoc.check(r, "POST", login)

    alat, item = "/api/v1/alat/", "/api/v1/alat/{id}"
    r = server.post(alat, params={"token": token},
                    json={"nama": "Bor", "ket": "listrik", "harga": 12.5, "stok": 3,
                          "comp_id": 5, "outlet_id": 2})
    stored = apidoc.check(r, "POST", alat)
    assert r.status_code == 200
    r = server.post(alat, headers={"Authorization": f"Bearer {token}"}, data={"nama": "Gergaji"})
    assert r.status_code == 200
    apidoc.check(r, "POST", alat)
    r = server.post(alat, json={"nama": "no token"})
    assert r.status_code == 400
    apidoc.check(r, "POST", alat)

    aid = stored["data"]["id"]
    for params in ({}, {"search": "Bor"}, {"comp_id": 5, "outlet_id": 2, "limit": 1},
                   {"start_date": "2000-01-01", "end_date": "2999-12-31"}):
        r = server.get(alat, params=params)
        assert r.status_code == 200, r.text
        apidoc.check(r, "GET", alat)
    r = server.get(alat, params={"comp_id": "not-a-number"})
    assert r.status_code == 400
    apidoc.check(r, "GET", alat)
    for target, status in ((aid, 200), (aid + 100, 400), ("abc", 400)):
        r = server.get(f"{alat}{target}")
        assert r.status_code == status
        apidoc.check(r, "GET", item)
    for body, status in (({"stok": 7, "outlet_id": None}, 200), ({}, 400)):
        r = server.put(f"{alat}{aid}", json=body)
        assert r.status_code == status, r.text
        apidoc.check(r, "PUT", item)
    for status in (200, 400):
        r = server.delete(f"{alat}{aid}")
        assert r.status_code == status
        apidoc.check(r, "DELETE", item)

    logout = "/api/v1/auth/logout"
    for status in (200, 401):
        r = server.post(logout, headers={"Authorization": f"Bearer {token}"})
        assert r.status_code == status
        apidoc.check(r, "POST", logout)


def test_vote_routes(server, db):
    dashboard = "/api/v1/dashboard/summary"
    r = server.get(dashboard)
    assert r.json()["data"] is None
    apidoc.check(r, "GET", dashboard)
    for va_id, name in ((1, "A"), (2, "B"), (3, "C")):
        dbutil.execute(db, "INSERT INTO vote_artist (va_id, va_nama, va_target, va_target_mix, "
                           "va_nowvote, va_lastpos, va_selisih) VALUES (%s, %s, '100', '30', "
                           "10, 0, 0)", [va_id, name])

    pool, accounts, submit = "/api/v1/vote/", "/api/v1/vote/accountsc", "/api/v1/vote/submit_vote"
    r = server.post(pool, data={"user_nama": "voter@example.com", "user_pass": "pw"})
    assert r.status_code == 200
    apidoc.check(r, "POST", pool)
    r = server.post(pool, data="[", headers={"Content-Type": "application/json"})
    assert r.status_code == 400
    apidoc.check(r, "POST", pool)
    for params, status in (({"email": "voter@example.com"}, 200), ({}, 400),
                           ({"email": "nobody@example.com"}, 400)):
        r = server.get(accounts, params=params)
        assert r.status_code == status
        apidoc.check(r, "GET", accounts)

    vote = {"email": "voter@example.com", "dj1": "a", "dj2": "b", "dj3": "c", "dj4": "d",
            "dj5": "e", "status": "ok", "account_type": 3}
    for body, status in ((vote, 200), (vote, 400), ({**vote, "email": "x@example.com"}, 400)):
        r = server.post(submit, json=body)
        assert r.status_code == status, r.text
        apidoc.check(r, "POST", submit)

    r = server.get(dashboard)
    assert [line["va_id"] for line in r.json()["data"]] == [1, 2, 3]
    apidoc.check(r, "GET", dashboard)
    dbutil.execute(db, "UPDATE vote_artist SET va_target = 'many' WHERE va_id = 1")
    r = server.get(dashboard)
    assert r.status_code == 400
    apidoc.check(r, "GET", dashboard)


@pytest.mark.parametrize("status", ["200", "400"])
def test_every_documented_json_answer_was_checked(status):
    missing = []
    for method, template, op in apidoc.operations():
        documented = apidoc.resolve(op["responses"].get(status, {}))
        if "application/json" in documented.get("content", {}):
            if (method, template, status) not in apidoc.SEEN:
                missing.append((method, template))
    assert not missing, f"never checked against the document: {missing}"
