-- Benchmark data, made by bulk SQL on the migrated schema. psql variables: pool, users, alat.
-- Addresses and names are numbered so that wrk and pgbench can pick one at random.
\set ON_ERROR_STOP on

TRUNCATE tmp_email, data_akun, vote_artist, log_vote, login_auths, company_user, m_alat,
  "user" RESTART IDENTITY;

INSERT INTO vote_artist (va_nama, va_target, va_target_mix, va_nowvote, va_lastpos, va_selisih)
SELECT 'ARTIST' || i, (1000 * i)::text, (100 + i)::text, 0, 0, 0
FROM generate_series(1, 100) AS i;

INSERT INTO tmp_email (te_namadepan, te_namabelakang, te_email, te_pass, te_flag, te_update,
                       jam, ip)
SELECT 'Acct', i::text, 'acct' || i || '@bench.test', 'pw' || i, 0,
       now() - (i % 86400) * interval '1 second', now() - (i % 86400) * interval '1 second', ''
FROM generate_series(1, :pool) AS i;

-- Every user has the password "benchpass" (bcrypt, cost 10).
INSERT INTO "user" (level_id, user_nama, user_email, user_pass, user_votes, photo, time_vote,
                    id_tmp_email, last_ip)
SELECT 1 + i % 3, 'Bench User ' || lpad(i::text, 5, '0'), 'bench' || i || '@users.test',
       '$2a$10$JbZwIgc8GtscUTKcpAkPTevDsuq4oBoc.VObyxpCr5OSiBAQ.grX6', i % 50, '', now(), 0, ''
FROM generate_series(1, :users) AS i;

INSERT INTO m_alat (comp_id, outlet_id, nama, ket, harga, stok, created_by, created_at,
                    updated_at)
SELECT 1 + i % 10, 1 + (i / 10) % 10, 'Alat ' || i, 'Keterangan alat ' || i, (i % 1000) * 1500,
       i % 100, 1, now() - i * interval '1 minute', now() - i * interval '1 minute'
FROM generate_series(1, :alat) AS i;

VACUUM ANALYZE vote_artist, tmp_email, "user", m_alat, level;
