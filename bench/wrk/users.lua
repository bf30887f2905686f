-- GET /api/v1/users/: a random page of ten users with their level names.
wrk.headers["x-api-key"] = os.getenv("BENCH_API_KEY")
local pages = tonumber(os.getenv("BENCH_USERS")) / 10
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("tid", threads)
end

function init()
  math.randomseed(os.time() * 100 + tid)
end

function request()
  return wrk.format(nil, "/api/v1/users/?page=" .. math.random(pages))
end

dofile("bench/wrk/tail.lua")
