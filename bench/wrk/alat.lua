-- GET /api/v1/alat/: a random page of the equipment of one company and outlet.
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
  return wrk.format(nil, "/api/v1/alat/?comp_id=" .. math.random(10) .. "&outlet_id=" ..
                    math.random(10) .. "&page=" .. math.random(10))
end

dofile("bench/wrk/tail.lua")
