-- GetAllUsers without a search: the count, then one page of users with their level names.
\set page random(1, :users / 10)
\set offset (:page - 1) * 10
SELECT COUNT(*) FROM "user" LEFT JOIN level ON "user".level_id = level.level_id;
SELECT "user".user_id, "user".level_id, level.level_name, "user".user_nama,
       "user".user_email, "user".user_votes, "user".photo, "user".time_vote,
       "user".id_tmp_email, "user".last_ip
FROM "user" LEFT JOIN level ON "user".level_id = level.level_id
ORDER BY "user".user_id desc LIMIT 10 OFFSET :offset;
