-- GET /api/v1/vote/accountsc: one pool account by a random existing address.
wrk.headers["x-api-key"] = os.getenv("BENCH_API_KEY")
local pool = tonumber(os.getenv("BENCH_POOL"))
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("tid", threads)
end

function init()
  math.randomseed(os.time() * 100 + tid)
end

function request()
  return wrk.format(nil, "/api/v1/vote/accountsc?email=acct" .. math.random(pool) ..
                    "%40bench.test")
end

dofile("bench/wrk/tail.lua")
