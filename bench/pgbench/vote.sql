-- SubmitVote, statement by statement with a durable commit: the pool lookup, then the
-- transaction. Each client votes through its own fresh accounts: account
-- first + (k - 1) * clients + client_id for its k-th vote (run.sh defines first, clients
-- and k = 0). The artist names are built from numbers in the statements.
\set k :k + 1
\set n :first + (:k - 1) * :clients + :client_id
\set d1 random(1, 100)
\set d2 random(1, 100)
\set d3 random(1, 100)
\set d4 random(1, 100)
\set d5 random(1, 100)
SELECT te_id, te_namadepan, te_namabelakang, te_email, te_pass, te_flag, te_update, jam, ip
FROM tmp_email WHERE te_email = 'acct' || :n || '@bench.test' ORDER BY te_id ASC LIMIT 1;
BEGIN;
SELECT te_id FROM tmp_email WHERE te_email = 'acct' || :n || '@bench.test' FOR UPDATE;
SELECT COUNT(*) FROM data_akun WHERE da_email = 'acct' || :n || '@bench.test';
INSERT INTO data_akun (da_nama, da_email, da_userlogin, da_userpass, da_flag, da_updateby,
                       da_vote_for, da_type, da_created, status)
VALUES ('Acct ' || :n, 'acct' || :n || '@bench.test', 'acct' || :n || '@bench.test',
        'pw' || :n, 1, 0,
        'ARTIST' || :d1 || ',ARTIST' || :d2 || ',ARTIST' || :d3 || ',ARTIST' || :d4
          || ',ARTIST' || :d5,
        'Gsuite', now(), 'bench')
RETURNING "da_id";
-- The server clears DJ3's marker when this row set shows it at 1; \aset keeps the last
-- row only, so the clear below runs at most as often as the server's.
SELECT va_lastpos, CASE WHEN UPPER(va_nama) = UPPER('ARTIST' || :d3) THEN 1 ELSE 0 END
FROM vote_artist
WHERE UPPER(va_nama) IN (UPPER('ARTIST' || :d1), UPPER('ARTIST' || :d2),
                         UPPER('ARTIST' || :d3), UPPER('ARTIST' || :d4),
                         UPPER('ARTIST' || :d5))
ORDER BY va_id FOR UPDATE \aset
\if :case = 1 and :va_lastpos = 1
UPDATE vote_artist SET va_lastpos = 0 WHERE UPPER(va_nama) = UPPER('ARTIST' || :d3);
\endif
UPDATE vote_artist SET va_lastpos = 1 WHERE UPPER(va_nama) = UPPER('ARTIST' || :d1);
UPDATE vote_artist SET va_nowvote = va_nowvote
    + CASE WHEN UPPER(va_nama) = UPPER('ARTIST' || :d1) THEN 1 ELSE 0 END
    + CASE WHEN UPPER(va_nama) = UPPER('ARTIST' || :d2) THEN 1 ELSE 0 END
    + CASE WHEN UPPER(va_nama) = UPPER('ARTIST' || :d3) THEN 1 ELSE 0 END
    + CASE WHEN UPPER(va_nama) = UPPER('ARTIST' || :d4) THEN 1 ELSE 0 END
    + CASE WHEN UPPER(va_nama) = UPPER('ARTIST' || :d5) THEN 1 ELSE 0 END
WHERE UPPER(va_nama) IN (UPPER('ARTIST' || :d1), UPPER('ARTIST' || :d2),
                         UPPER('ARTIST' || :d3), UPPER('ARTIST' || :d4),
                         UPPER('ARTIST' || :d5));
SELECT te_update FROM tmp_email WHERE te_email = 'acct' || :n || '@bench.test' \gset
INSERT INTO log_vote (lv_email, lv_userid, lv_datereq, lv_datesend, lv_range_day,
                      lv_range_hours, lv_range_minute, lv_range_second)
VALUES ('acct' || :n || '@bench.test', 0, :te_update, now(), 0, 0, 0, 0)
RETURNING "lv_id";
UPDATE tmp_email SET te_flag = 111 WHERE te_email = 'acct' || :n || '@bench.test';
COMMIT;
