"""The schema commands: `migrate` and `seed`, run by the real binary against a scratch
database of their own, so the tables the other tests use stay as they are."""

import datetime
import decimal
import re
import time

import pytest

import dbutil
from conftest import base_env, run_command, write_env

START_MIGRATE = "🔄 Starting database migration..."
DONE_MIGRATE = [
    "✅ Database migration completed successfully!",
    "📋 Tables created:",
    "   - tmp_email_tables",
    "   - user_tables",
    "   - data_akun_tables",
    "   - vote_artist_tables",
    "   - log_vote_tables",
    "   - auth_tables",
    "   - company_assign_tables",
    "   - alat_tables",
]
EIGHT_TABLES = {"tmp_email", "user", "data_akun", "vote_artist", "log_vote", "login_auths",
                "company_user", "m_alat"}
LINE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$")
PG = dbutil.KIND == "postgres"


def drop_database(admin, name):
    # FORCE cannot end an autovacuum worker that happens to be in the database (it belongs
    # to the superuser); such a worker finishes or gives way within moments.
    statement = f'DROP DATABASE IF EXISTS "{name}"' + (" WITH (FORCE)" if PG else "")
    for attempt in range(20):
        try:
            return dbutil.execute(admin, statement)
        except Exception:
            if not PG or attempt == 19:
                raise
            time.sleep(0.25)


def messages(stderr):
    """The logger's lines without their date-time prefix (which every line must have)."""
    out = []
    for line in stderr.splitlines():
        m = LINE.match(line)
        assert m, f"line without the logger prefix: {line!r}"
        out.append(m.group(1))
    return out


@pytest.fixture
def scratch(tmp_path):
    """An empty database for one test and a directory whose .env points at it."""
    name = f"{dbutil.NAME}_schema"
    admin = dbutil.connect()
    try:
        drop_database(admin, name)
        if PG:
            dbutil.execute(admin, f'CREATE DATABASE "{name}"')
        else:
            dbutil.execute(admin, f'CREATE DATABASE "{name}" CHARACTER SET utf8mb4')
    finally:
        admin.close()
    write_env(tmp_path, base_env(MAIN_DB_NAME=name))
    conn = dbutil.connect(name)

    class Scratch:
        db = conn
        dir = tmp_path

        @staticmethod
        def run(*args, **env):
            if env:
                write_env(tmp_path, base_env(MAIN_DB_NAME=name, **env))
            return run_command(tmp_path, *args)

    yield Scratch
    conn.close()
    admin = dbutil.connect()
    try:
        drop_database(admin, name)
    finally:
        admin.close()


def rows(conn, text, params=()):
    return [tuple(r) for r in dbutil.fetchall(conn, text, params)]


def current_schema(conn):
    return "current_schema()" if PG else "DATABASE()"


def tables(conn):
    rows = dbutil.fetchall(conn, "SELECT table_name FROM information_schema.tables "
                                 f"WHERE table_schema = {current_schema(conn)}")
    return {r[0] for r in rows}


def catalogue(conn):
    """Everything migrate may change: columns with types, defaults and nullability, indexes
    and constraints."""
    schema = current_schema(conn)
    columns = dbutil.fetchall(
        conn, "SELECT table_name, column_name, data_type, character_maximum_length, "
              "is_nullable, column_default FROM information_schema.columns "
              f"WHERE table_schema = {schema} ORDER BY table_name, column_name")
    if PG:
        indexes = dbutil.fetchall(conn, "SELECT tablename, indexname, indexdef FROM pg_indexes "
                                        "WHERE schemaname = current_schema() ORDER BY 1, 2")
        constraints = dbutil.fetchall(
            conn, "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) "
                  "FROM pg_constraint WHERE connamespace = current_schema()::regnamespace "
                  "ORDER BY 1, 2")
    else:
        indexes = dbutil.fetchall(
            conn, "SELECT table_name, index_name, seq_in_index, column_name, non_unique, sub_part "
                  "FROM information_schema.statistics WHERE table_schema = DATABASE() "
                  "ORDER BY 1, 2, 3")
        constraints = dbutil.fetchall(
            conn, "SELECT r.table_name, r.constraint_name, r.update_rule, r.delete_rule, "
                  "r.referenced_table_name FROM information_schema.referential_constraints r "
                  "WHERE r.constraint_schema = DATABASE() ORDER BY 1, 2")
    return columns, indexes, constraints


def column_types(conn, table):
    rows = dbutil.fetchall(conn, "SELECT column_name, data_type FROM information_schema.columns "
                                 f"WHERE table_schema = {current_schema(conn)} AND table_name = %s",
                           (table,))
    return {name: kind.lower() for name, kind in rows}


def test_migrate_creates_the_eight_tables_and_reports_them(scratch):
    result = scratch.run("migrate")
    assert result.returncode == 0, result.stderr
    assert messages(result.stderr) == [START_MIGRATE] + DONE_MIGRATE
    assert result.stdout == ""  # no statement failed, none is slow, debug logging is off
    assert tables(scratch.db) == EIGHT_TABLES  # and no `level`

    types = column_types(scratch.db, "m_alat")
    assert types["harga"] == ("numeric" if PG else "double")
    assert types["created_at"] == ("timestamp with time zone" if PG else "datetime")
    assert column_types(scratch.db, "tmp_email")["te_email"] == ("text" if PG else "longtext")


def test_second_migrate_changes_nothing(scratch):
    assert scratch.run("migrate").returncode == 0
    before = catalogue(scratch.db)
    second = scratch.run("migrate", "migrate")
    assert second.returncode == 0, second.stderr
    assert messages(second.stderr) == ([START_MIGRATE] + DONE_MIGRATE) * 2
    assert catalogue(scratch.db) == before


def test_migrate_brings_an_older_table_up_to_date_without_touching_rows(scratch):
    db = scratch.db
    small_int = "INTEGER" if PG else "INT"
    dbutil.execute(db, f"CREATE TABLE tmp_email (te_id {small_int} PRIMARY KEY, "
                       f"te_email VARCHAR(100), te_flag {small_int}, te_update "
                       f"{'TIMESTAMPTZ' if PG else 'DATETIME'} NOT NULL)")
    dbutil.execute(db, "INSERT INTO tmp_email (te_id, te_email, te_flag, te_update) "
                       "VALUES (7, 'old@example.com', 111, '2024-05-06 07:08:09')")
    dbutil.execute(db, 'CREATE TABLE "user" (user_id BIGINT PRIMARY KEY, '
                       "user_email VARCHAR(255))")

    result = scratch.run("migrate")
    assert result.returncode == 0, result.stderr

    types = column_types(db, "tmp_email")
    assert set(types) == {"te_id", "te_namadepan", "te_namabelakang", "te_email", "te_pass",
                          "te_flag", "te_update", "jam", "ip"}
    assert types["te_flag"] == "bigint"
    assert types["te_email"] == ("text" if PG else "longtext")
    assert rows(db, "SELECT te_id, te_email, te_flag, ip FROM tmp_email") == \
        [(7, "old@example.com", 111, None)]
    # The lifted NOT NULL and the added default let a bare insert through.
    dbutil.execute(db, "INSERT INTO tmp_email (te_id) VALUES (8)")
    assert dbutil.fetchone(db, "SELECT te_update FROM tmp_email WHERE te_id = 8")[0] is not None

    dbutil.execute(db, "INSERT INTO \"user\" (user_id, user_email) VALUES (1, 'a@x.test')")
    with pytest.raises(Exception):
        dbutil.execute(db, "INSERT INTO \"user\" (user_id, user_email) VALUES (2, 'a@x.test')")

    before = catalogue(db)
    assert scratch.run("migrate").returncode == 0
    assert catalogue(db) == before


def test_refused_schema_statement_ends_the_run(scratch):
    dbutil.execute(scratch.db, "CREATE TABLE tmp_email (te_id BIGINT PRIMARY KEY, "
                               "te_flag VARCHAR(20))")
    dbutil.execute(scratch.db, "INSERT INTO tmp_email (te_id, te_flag) VALUES (1, 'not a number')")
    result = scratch.run("migrate", "seed")
    assert result.returncode == 1
    lines = messages(result.stderr)
    assert lines[0] == START_MIGRATE
    assert len(lines) == 2 and lines[1].startswith("❌ Failed to migrate database: ")
    assert rows(scratch.db, "SELECT te_flag FROM tmp_email") == [("not a number",)]
    assert tables(scratch.db) == {"tmp_email"}


TEXT = "TEXT" if PG else "LONGTEXT"
# Values that the type change would cut or round without a word from either database:
# trailing blanks beyond 255 characters are trimmed, fractions rounded to whole numbers,
# sub-millisecond digits rounded away, a key of 0 renumbered. A value longer than 255
# characters with no blanks is what an explicit cast to VARCHAR cuts on PostgreSQL.
NARROWING = [
    ("user", f"user_id BIGINT PRIMARY KEY, user_nama {TEXT}", "user_nama", "x" * 300,
     "VARCHAR(255)"),
    ("login_auths", f"id BIGINT PRIMARY KEY, user_id BIGINT NOT NULL, auth_uuid {TEXT} NOT NULL",
     "auth_uuid", "u" * 255 + " " * 45, "VARCHAR(255)"),
    ("tmp_email", "te_id BIGINT PRIMARY KEY, te_flag DECIMAL(10, 2)", "te_flag",
     decimal.Decimal("2.50"), "BIGINT"),
    ("m_alat", "id BIGINT PRIMARY KEY, stok DOUBLE PRECISION", "stok", 1.5, "BIGINT"),
] + ([] if PG else [
    ("vote_artist", "va_id BIGINT PRIMARY KEY, va_nama LONGTEXT", "va_id", 0, "BIGINT"),
    ("company_user", "id BIGINT PRIMARY KEY, deleted_at DATETIME(6)", "deleted_at",
     datetime.datetime(2024, 1, 2, 3, 4, 5, 123456), "DATETIME(3)"),
])


@pytest.mark.parametrize("table, columns, column, value, target", NARROWING,
                         ids=[case[2] for case in NARROWING])
def test_migrate_never_narrows_a_stored_value(scratch, table, columns, column, value, target):
    dbutil.execute(scratch.db, f'CREATE TABLE "{table}" ({columns})')
    # Every NOT NULL column gets 1, then the column under test its value.
    row = {c.split()[0]: 1 for c in columns.split(", ") if "NOT NULL" in c or "PRIMARY" in c}
    row[column] = value
    dbutil.execute(scratch.db, f'INSERT INTO "{table}" ({", ".join(row)}) '
                               f'VALUES ({", ".join(["%s"] * len(row))})', list(row.values()))
    result = scratch.run("migrate", "seed")
    assert result.returncode == 1
    assert messages(result.stderr) == [
        START_MIGRATE, f"❌ Failed to migrate database: cannot change {table}.{column} to "
                       f"{target}: a stored value would not stay the same"]
    assert rows(scratch.db, f'SELECT {column} FROM "{table}"') == [(value,)]


def test_migrate_keeps_every_value_that_fits(scratch):
    dbutil.execute(scratch.db, f'CREATE TABLE "user" (user_id BIGINT PRIMARY KEY, '
                               f"user_nama {TEXT}, user_votes DECIMAL(10, 2))")
    dbutil.execute(scratch.db, 'INSERT INTO "user" (user_id, user_nama, user_votes) VALUES '
                               "(1, %s, 2.00), (2, %s, -7)", ["é" * 255, "y" * 250 + " " * 5])
    result = scratch.run("migrate")
    assert result.returncode == 0, result.stderr
    assert rows(scratch.db, 'SELECT user_nama, user_votes FROM "user" ORDER BY user_id') == \
        [("é" * 255, 2), ("y" * 250 + " " * 5, -7)]


# Each is the shortest text of its double; a cast that keeps 15 digits changes all four.
PRICES = [1 / 3, 2 / 3, 12345678901.234567, 0.30000000000000004]


def test_prices_stay_the_same_doubles(scratch):
    # MariaDB's price type is DOUBLE itself; the conversion it makes is from a text column.
    source = "DOUBLE PRECISION" if PG else "LONGTEXT"
    dbutil.execute(scratch.db, f"CREATE TABLE m_alat (id BIGINT PRIMARY KEY, harga {source})")
    for i, price in enumerate(PRICES, 1):
        dbutil.execute(scratch.db, "INSERT INTO m_alat (id, harga) VALUES (%s, %s)",
                       [i, price if PG else repr(price)])
    result = scratch.run("migrate")
    assert result.returncode == 0, result.stderr
    assert column_types(scratch.db, "m_alat")["harga"] == ("numeric" if PG else "double")
    stored = [float(r[0]) for r in rows(scratch.db, "SELECT harga FROM m_alat ORDER BY id")]
    assert stored == PRICES


def test_seed_connects_and_writes_nothing(scratch):
    result = scratch.run("seed")
    assert result.returncode == 0, result.stderr
    assert messages(result.stderr) == ["🌱 Creating default data...",
                                       "✅ Default data creation completed!"]
    assert tables(scratch.db) == set()


@pytest.mark.parametrize("command,start", [("seed", "🌱 Creating default data..."),
                                           ("migrate", START_MIGRATE)])
@pytest.mark.parametrize("env,reason", [
    ({"MAIN_DB_PORT": "1"}, None),
    ({"MAIN_DB_PASSWORD": "wrong-password"}, "password authentication failed" if PG
     else "Access denied"),
    ({"MAIN_DB_DRIVER": "sqlite"}, "unsupported database driver"),
])
def test_unreachable_database_ends_the_command(scratch, command, start, env, reason):
    # The later argument is never processed.
    result = scratch.run(command, "migrate", **env)
    assert result.returncode == 1
    lines = messages(result.stderr)
    assert len(lines) == 2, lines
    assert lines[0] == start
    assert lines[1].startswith("❌ Failed to connect to database: ")
    if reason:
        assert reason in lines[1]
    assert tables(scratch.db) == set()


def test_a_host_list_reaches_the_host_that_answers(scratch):
    # The first host refuses: PostgreSQL goes on to the next one; MariaDB takes one host only.
    result = scratch.run("migrate", MAIN_DB_HOST=f"127.0.0.1,{dbutil.HOST}",
                         MAIN_DB_PORT=f"1,{dbutil.PORT}")
    if PG:
        assert result.returncode == 0, result.stderr
        assert "tmp_email" in tables(scratch.db)
    else:
        assert result.returncode == 1
        assert "MAIN_DB_HOST lists several hosts" in messages(result.stderr)[1]
        assert tables(scratch.db) == set()


def test_debug_mode_logs_the_schema_statements(scratch):
    result = scratch.run("migrate", DB_DEBUG_MODE="true")
    assert result.returncode == 0, result.stderr
    logged = result.stdout.splitlines()
    assert any("CREATE TABLE" in line and "[rows:" in line for line in logged), logged


def test_user_changes_cascade_to_company_assignments(scratch):
    assert scratch.run("migrate").returncode == 0
    db = scratch.db
    dbutil.execute(db, "INSERT INTO \"user\" (user_id, user_email) VALUES (5, 'u@x.test'), "
                       "(6, 'v@x.test')")
    dbutil.execute(db, "INSERT INTO company_user (comp_id, user_id, role_id) VALUES "
                       "(1, 5, 1), (2, 5, 2), (3, 6, 1)")
    row = dbutil.fetchone(db, "SELECT created_at, updated_at, deleted_at FROM company_user "
                              "WHERE comp_id = 1")
    assert row[0] is not None and row[1] is not None and row[2] is None

    dbutil.execute(db, "UPDATE \"user\" SET user_id = 50 WHERE user_id = 5")
    assert rows(db, "SELECT user_id FROM company_user ORDER BY comp_id") == \
        [(50,), (50,), (6,)]
    dbutil.execute(db, "DELETE FROM \"user\" WHERE user_id = 50")
    assert rows(db, "SELECT comp_id FROM company_user") == [(3,)]
