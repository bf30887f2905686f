-- GET /api/v1/users/?search=: the first page of a three-digit name search.
wrk.headers["x-api-key"] = os.getenv("BENCH_API_KEY")
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("tid", threads)
end

function init()
  math.randomseed(os.time() * 100 + tid)
end

function request()
  return wrk.format(nil, "/api/v1/users/?search=" .. math.random(100, 999))
end

dofile("bench/wrk/tail.lua")
