-- Benchmark data for MariaDB, made with the Sequence engine on the migrated schema.
-- run.sh replaces @POOL@, @USERS@ and @ALAT@. Date-times are UTC, as the server writes them
-- over TCP.
CREATE TABLE IF NOT EXISTS level (level_id BIGINT PRIMARY KEY, level_name VARCHAR(255));
INSERT IGNORE INTO level (level_id, level_name) VALUES (1, 'Admin'), (2, 'Operator'), (3, 'Viewer');

INSERT INTO vote_artist (va_nama, va_target, va_target_mix, va_nowvote, va_lastpos, va_selisih)
SELECT CONCAT('ARTIST', seq), 1000 * seq, 100 + seq, 0, 0, 0 FROM seq_1_to_100;

INSERT INTO tmp_email (te_namadepan, te_namabelakang, te_email, te_pass, te_flag, te_update,
                       jam, ip)
SELECT 'Acct', seq, CONCAT('acct', seq, '@bench.test'), CONCAT('pw', seq), 0,
       UTC_TIMESTAMP(3) - INTERVAL (seq % 86400) SECOND,
       UTC_TIMESTAMP(3) - INTERVAL (seq % 86400) SECOND, ''
FROM seq_1_to_@POOL@;

-- Every user has the password "benchpass" (bcrypt, cost 10).
INSERT INTO `user` (level_id, user_nama, user_email, user_pass, user_votes, photo, time_vote,
                    id_tmp_email, last_ip)
SELECT 1 + seq % 3, CONCAT('Bench User ', LPAD(seq, 5, '0')), CONCAT('bench', seq, '@users.test'),
       '$2a$10$JbZwIgc8GtscUTKcpAkPTevDsuq4oBoc.VObyxpCr5OSiBAQ.grX6', seq % 50, '',
       UTC_TIMESTAMP(3), 0, ''
FROM seq_1_to_@USERS@;

INSERT INTO m_alat (comp_id, outlet_id, nama, ket, harga, stok, created_by, created_at,
                    updated_at)
SELECT 1 + seq % 10, 1 + (seq DIV 10) % 10, CONCAT('Alat ', seq), CONCAT('Keterangan alat ', seq),
       (seq % 1000) * 1500, seq % 100, 1, UTC_TIMESTAMP(3) - INTERVAL seq MINUTE,
       UTC_TIMESTAMP(3) - INTERVAL seq MINUTE
FROM seq_1_to_@ALAT@;

ANALYZE TABLE tmp_email, `user`, m_alat, vote_artist;
