-- Makes every pool account fresh again and the tallies zero, between vote runs.
TRUNCATE data_akun;
TRUNCATE log_vote;
UPDATE tmp_email SET te_flag = 0 WHERE te_flag <> 0;
UPDATE vote_artist SET va_nowvote = 0, va_lastpos = 0;
