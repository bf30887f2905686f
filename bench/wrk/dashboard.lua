-- GET /api/v1/dashboard/summary: every artist's split and progress.
wrk.path = "/api/v1/dashboard/summary"
wrk.headers["x-api-key"] = os.getenv("BENCH_API_KEY")

dofile("bench/wrk/tail.lua")
