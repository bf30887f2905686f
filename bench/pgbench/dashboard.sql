-- GetDashboardInfo: every artist with its targets taken as numbers.
SELECT va_id, va_nama, CAST(va_target AS BIGINT), CAST(va_target_mix AS BIGINT), va_nowvote
FROM vote_artist ORDER BY va_id ASC;
