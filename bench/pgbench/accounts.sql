-- GetAccounts: the pool lookup by address, as the server sends it. pgbench variables are
-- numbers, so the address is built from one in the statement.
\set n random(1, :pool)
SELECT te_id, te_namadepan, te_namabelakang, te_email, te_pass, te_flag, te_update, jam, ip
FROM tmp_email WHERE te_email = 'acct' || :n || '@bench.test' ORDER BY te_id ASC LIMIT 1;
