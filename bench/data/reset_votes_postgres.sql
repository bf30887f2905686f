-- Makes every pool account fresh again and the tallies zero, between vote runs.
\set ON_ERROR_STOP on
TRUNCATE data_akun, log_vote RESTART IDENTITY;
UPDATE tmp_email SET te_flag = 0 WHERE te_flag <> 0;
UPDATE vote_artist SET va_nowvote = 0, va_lastpos = 0;
VACUUM ANALYZE tmp_email, vote_artist, data_akun, log_vote;
