-- GetAllUsers with a three-character name search: the count, then the first page.
\set q random(100, 999)
SELECT COUNT(*) FROM "user" LEFT JOIN level ON "user".level_id = level.level_id
WHERE LOWER("user".user_nama) LIKE '%' || :q || '%' ESCAPE '!';
SELECT "user".user_id, "user".level_id, level.level_name, "user".user_nama,
       "user".user_email, "user".user_votes, "user".photo, "user".time_vote,
       "user".id_tmp_email, "user".last_ip
FROM "user" LEFT JOIN level ON "user".level_id = level.level_id
WHERE LOWER("user".user_nama) LIKE '%' || :q || '%' ESCAPE '!'
ORDER BY "user".user_id desc LIMIT 10 OFFSET 0;
