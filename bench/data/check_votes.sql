-- One line: votes stored, timing rows, pool accounts used, tally increments. Every vote
-- names five existing artists, so a consistent database shows n n n 5n.
SELECT (SELECT COUNT(*) FROM data_akun), (SELECT COUNT(*) FROM log_vote),
       (SELECT COUNT(*) FROM tmp_email WHERE te_flag = 111),
       (SELECT COALESCE(SUM(va_nowvote), 0) FROM vote_artist);
