-- GET /api/v1/: the index answer, no database.
wrk.path = "/api/v1/"

dofile("bench/wrk/tail.lua")
